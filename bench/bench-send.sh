#!/bin/sh
# Sending throughput: Postfix's smtp-sink on a loopback port takes the mail;
# smtp-source (10 sessions, one message per connection, 2 KB) is the
# reference, then bench_send_throughput sends the same through the pool with
# 10 workers, one message per connection, 2 KB bodies and events
# synchronised with a main thread, in alternating rounds (BENCH_ROUNDS, 3).
# Prints both median rates and pool / smtp-source (goal >= 1.0).
#
#   sh bench/bench-send.sh [build dir] [messages]
set -e
BUILD_DIR=${1:-build}
N=${2:-20000}
PORT=${BENCH_SMTP_PORT:-25251}
. "$(dirname "$0")/common.sh"
bench_program bench_send_throughput

if ! command -v smtp-sink >/dev/null 2>&1; then
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q postfix >/dev/null
fi
PATH="$PATH:/usr/sbin"

USER_OPT=""
[ "$(id -u)" = 0 ] && USER_OPT="-u nobody"
WORK=$(mktemp -d /tmp/tarnwick-bench-send.XXXXXX)
smtp-sink $USER_OPT 127.0.0.1:$PORT 1024 &
SINK=$!
trap 'kill $SINK 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
sleep 1

# Rounds alternate the two clients, so that a busy machine weighs on both alike.
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    t0=$(now)
    smtp-source -s 10 -m "$N" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
    t1=$(now)
    ref=$(echo "$N $t0 $t1" | awk '{ printf "%.1f", $1 / ($3 - $2) }')
    line=$("$BENCH" 127.0.0.1 "$PORT" "$N" 10 2048)
    pool=$(echo "$line" | awk '{ print $4 }')
    echo "round $r: smtp-source $ref msg/s, pool $pool msg/s ($(echo "$line" | awk '{ print $5 }') failed)"
    echo "$ref" >> "$WORK/ref"; echo "$pool" >> "$WORK/pool"
    r=$((r + 1))
done
ref=$(median < "$WORK/ref"); pool=$(median < "$WORK/pool")
echo "smtp-source: $N messages, median $ref msg/s"
echo "pool:        $N messages, median $pool msg/s"
echo "$pool $ref" | awk '{ printf "ratio pool / smtp-source: %.2f (goal >= 1.0)\n", $1 / $2 }'
