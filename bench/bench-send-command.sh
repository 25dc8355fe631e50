#!/bin/sh
# tarnwick-send mailing a group of N contacts (default 20,000) to Postfix's
# smtp-sink, against smtp-source sending the same number of 2 KB messages with
# the same number of sessions. Rounds alternate (BENCH_ROUNDS, 3). Prints the
# median rates, the command's processor time per contact and their ratio
# (goal >= 1.0 on two cores, 1.1 on all; BENCH_CORES=2,3 pins it), and the
# command's peak memory at N, at BENCH_BIG contacts (default 100,000) and at
# BENCH_HUGE contacts (default 1,000,000; 0 leaves that run out): it should
# stay flat, the last within 10 MB of the one at BENCH_BIG.
#
#   sh bench/bench-send-command.sh [build dir] [contacts] [sessions]
set -e
BUILD_DIR=${1:-build}
N=${2:-20000}
S=${3:-10}
BIG=${BENCH_BIG:-100000}
HUGE=${BENCH_HUGE:-1000000}
PORT=${BENCH_SMTP_PORT:-25253}
. "$(dirname "$0")/common.sh"
bench_program bench_send_command
SEND="$BUILD_DIR/tarnwick-send"
[ -x "$SEND" ] || { echo "missing $SEND: cmake --build $BUILD_DIR --target tarnwick-send" >&2; exit 1; }

need_smtp_sink
bench_workdir send-command
start_sink

echo "cores: $(bench_cores); load before: $(uptime)"
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    t0=$(now)
    smtp-source -s "$S" -m "$N" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
    t1=$(now)
    ref=$(echo "$N $t0 $t1" | awk '{ printf "%.1f", $1 / ($3 - $2) }')
    line=$("$BENCH" "$SEND" 127.0.0.1 "$PORT" "$N" "$S" 2048)
    echo "round $r: smtp-source $ref msg/s; tarnwick-send $line"
    echo "$ref" >> "$WORK/ref"
    echo "$line" | awk '{ print $8 }' >> "$WORK/send"
    echo "$line" | awk '{ print $11 }' >> "$WORK/rss"
    echo "$line" | awk '{ print $14 }' >> "$WORK/cpu"
    r=$((r + 1))
done
echo "load after:  $(uptime)"
ref=$(median < "$WORK/ref"); send=$(median < "$WORK/send")
echo "smtp-source:   $N messages, $S sessions, median $ref msg/s"
echo "tarnwick-send: $N contacts, $S threads, median $send msg/s, median $(median < "$WORK/cpu") us processor time per contact"
echo "$send $ref" | awk '{ printf "ratio tarnwick-send / smtp-source: %.2f (goal >= 1.0 on two cores, >= 1.1 on all)\n", $1 / $2 }'
echo "peak memory ($N contacts): $(sort -n "$WORK/rss" | tail -1) MB"
echo "load before $BIG: $(cut -d' ' -f1-3 /proc/loadavg)"
line=$("$BENCH" "$SEND" 127.0.0.1 "$PORT" "$BIG" "$S" 2048)
big=$(echo "$line" | awk '{ print $11 }')
echo "$BIG contacts: tarnwick-send $line"
echo "peak memory ($BIG contacts): $big MB (flat: close to the figure above)"
[ "$HUGE" -gt 0 ] || exit 0
echo "load before $HUGE: $(cut -d' ' -f1-3 /proc/loadavg)"
line=$("$BENCH" "$SEND" 127.0.0.1 "$PORT" "$HUGE" "$S" 2048)
huge=$(echo "$line" | awk '{ print $11 }')
echo "$HUGE contacts: tarnwick-send $line"
echo "$huge $big" | awk -v n="$HUGE" '{ printf "peak memory (%d contacts): %.1f MB, %+.1f MB over the run above (goal: within 10 MB)\n", n, $1, $1 - $2 }'
