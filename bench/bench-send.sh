#!/bin/sh
# Sending throughput: Postfix's smtp-sink on a loopback port takes the mail;
# two rows, each against smtp-source with 10 sessions and 2 KB messages:
#   one per connection: pool (10 workers, a session per message)
#                       vs smtp-source -s 10
#   reused sessions:    pool (10 workers, 100 messages per session)
#                       vs smtp-source -d -s 10 (one session per client)
# The pool's events are synchronised with a main thread. Rounds alternate the
# four clients (BENCH_ROUNDS, 3); the medians and both ratios pool /
# smtp-source are printed (goal >= 1.0), with the load when they were taken.
#
#   sh bench/bench-send.sh [build dir] [messages]
set -e
BUILD_DIR=${1:-build}
N=${2:-20000}
PORT=${BENCH_SMTP_PORT:-25251}
PER_SESSION=100
. "$(dirname "$0")/common.sh"
bench_program bench_send_throughput

need_smtp_sink
bench_workdir send
start_sink

# Messages per second of smtp-source with the given options.
source_rate() {
    t0=$(now)
    smtp-source "$@" -s 10 -m "$N" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
    t1=$(now)
    echo "$N $t0 $t1" | awk '{ printf "%.1f", $1 / ($3 - $2) }'
}
# Messages per second of the pool with the given messages per connection.
pool_rate() {
    line=$("$BENCH" 127.0.0.1 "$PORT" "$N" 10 2048 "$1")
    failed=$(echo "$line" | awk '{ print $5 }')
    [ "$failed" = 0 ] || echo "pool: $failed messages failed" >&2
    echo "$line" | awk '{ print $4 }'
}

echo "cores: $(bench_cores); load before: $(uptime)"
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    ref1=$(source_rate); pool1=$(pool_rate 1)
    pool2=$(pool_rate $PER_SESSION); ref2=$(source_rate -d)
    echo "round $r: one per connection: smtp-source $ref1, pool $pool1 msg/s;" \
         "reused: smtp-source -d $ref2, pool $pool2 msg/s"
    echo "$ref1" >> "$WORK/ref1"; echo "$pool1" >> "$WORK/pool1"
    echo "$ref2" >> "$WORK/ref2"; echo "$pool2" >> "$WORK/pool2"
    r=$((r + 1))
done
echo "load after:  $(uptime)"
for row in 1 2; do
    ref=$(median < "$WORK/ref$row"); pool=$(median < "$WORK/pool$row")
    if [ $row = 1 ]; then what="one message per connection"; else what="$PER_SESSION messages per connection (smtp-source -d)"; fi
    echo "$what: smtp-source median $ref msg/s, pool median $pool msg/s"
    echo "$pool $ref" | awk -v w="$what" '{ printf "ratio pool / smtp-source, %s: %.2f (goal >= 1.0)\n", w, $1 / $2 }'
done
