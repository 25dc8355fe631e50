#!/bin/sh
# Sending throughput: Postfix's smtp-sink on a loopback port takes the mail;
# smtp-source (10 sessions, one message per connection, 2 KB) is the
# reference, then bench_send_throughput sends the same through the pool with
# 10 workers, one message per connection, 2 KB bodies and events
# synchronised with a main thread. Prints both rates and pool / smtp-source
# (goal >= 1.0).
#
#   sh bench/bench-send.sh [build dir] [messages]
set -e
BUILD_DIR=${1:-build}
N=${2:-20000}
PORT=${BENCH_SMTP_PORT:-25251}
BENCH="$BUILD_DIR/bench_send_throughput"
[ -x "$BENCH" ] || { echo "missing $BENCH: cmake --build $BUILD_DIR --target bench_send_throughput" >&2; exit 1; }

if ! command -v smtp-sink >/dev/null 2>&1; then
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q postfix >/dev/null
fi
PATH="$PATH:/usr/sbin"

USER_OPT=""
[ "$(id -u)" = 0 ] && USER_OPT="-u nobody"
smtp-sink $USER_OPT 127.0.0.1:$PORT 1024 &
SINK=$!
trap 'kill $SINK 2>/dev/null || true' EXIT INT TERM
sleep 1

now() { date +%s.%N; }

t0=$(now)
smtp-source -s 10 -m "$N" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
t1=$(now)
ref=$(echo "$N $t0 $t1" | awk '{ printf "%.1f", $1 / ($3 - $2) }')
echo "smtp-source: $N messages, $ref msg/s"

line=$("$BENCH" 127.0.0.1 "$PORT" "$N" 10 2048)
pool=$(echo "$line" | awk '{ print $4 }')
echo "pool:        $(echo "$line" | awk '{ print $2 }') messages, $pool msg/s, $(echo "$line" | awk '{ print $5 }') failed"
echo "$pool $ref" | awk '{ printf "ratio pool / smtp-source: %.2f (goal >= 1.0)\n", $1 / $2 }'
