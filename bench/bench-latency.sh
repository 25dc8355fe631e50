#!/bin/sh
# Round trips over a slow line: bench_delay_sink answers every line a set
# time after it arrived (BENCH_DELAYS, default "10 50" ms), as a relay that
# far away would. Rows per delay, 10 sessions each, 2 KB messages:
#   pool, 1, 10 and 100 messages per connection (10 workers)
#   smtp-source -d -s 10 (one session per client, no pipelining)
# Each row prints messages per second and, per connection, that rate times
# the delay: 1.0 is one reply wait per message (the goal on a kept,
# pipelining session is >= 0.9 at 50 ms, ahead of smtp-source -d).
#
#   sh bench/bench-latency.sh [build dir] [messages]
set -e
BUILD_DIR=${1:-build}
N=${2:-1000}
PORT=${BENCH_SMTP_PORT:-25261}
. "$(dirname "$0")/common.sh"
bench_program bench_send_throughput
SEND="$BENCH"
bench_program bench_delay_sink
SINK_PROGRAM="$BENCH"

if ! command -v smtp-source >/dev/null 2>&1 && [ ! -x /usr/sbin/smtp-source ]; then
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q postfix >/dev/null
fi
PATH="$PATH:/usr/sbin"

SINK=""
trap '[ -z "$SINK" ] || kill $SINK 2>/dev/null || true' EXIT INT TERM

# "rate per-connection-factor" for N messages in t0..t1 over 10 sessions.
figures() {
    echo "$N $1 $2 $3" | awk '{ r = $1 / ($3 - $2); printf "%.1f %.2f", r, r / 10 * $4 / 1000 }'
}

echo "load before: $(uptime)"
for DELAY in ${BENCH_DELAYS:-10 50}; do
    "$SINK_PROGRAM" "$PORT" "$DELAY" &
    SINK=$!
    sleep 0.5
    for per in 1 10 100; do
        line=$("$SEND" 127.0.0.1 "$PORT" "$N" 10 2048 "$per")
        failed=$(echo "$line" | awk '{ print $5 }')
        [ "$failed" = 0 ] || echo "pool: $failed messages failed" >&2
        set -- $(echo "$line" | awk -v n="$N" -v d="$DELAY" '{ printf "%.1f %.2f", $4, $4 / 10 * d / 1000 }')
        echo "delay $DELAY ms, pool, $per per connection: $1 msg/s, per connection x delay $2"
    done
    t0=$(now)
    smtp-source -d -s 10 -m "$N" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
    t1=$(now)
    set -- $(figures "$t0" "$t1" "$DELAY")
    echo "delay $DELAY ms, smtp-source -d -s 10: $1 msg/s, per connection x delay $2"
    kill $SINK 2>/dev/null || true
    wait $SINK 2>/dev/null || true
    SINK=""
done
echo "load after:  $(uptime)"
