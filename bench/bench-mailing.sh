#!/bin/sh
# A group mailed through the real window path (offscreen main window, the
# run's events on the pool's event thread, one outcome committed per contact,
# the window's views fed in batches) against Postfix's smtp-source sending the
# same number of 2 KB messages with the same number of sessions to the same
# smtp-sink. Rounds alternate (BENCH_ROUNDS, 3). Prints the median rates and
# their ratio (goal >= 0.95), the longest UI gap while sending and during the
# start click (goal <= 100 ms each) and the peak memory; then one run of
# BENCH_BIG contacts (default 100,000) beside smtp-source sending as many, for
# that ratio, and one of BENCH_HUGE contacts (default 1,000,000; 0 leaves it
# out): their UI gaps, start and peak memory (goal <= 160 MB). BENCH_CORES=2,3
# pins everything to two cores.
#
#   sh bench/bench-mailing.sh [build dir] [contacts] [sessions]
set -e
BUILD_DIR=${1:-build}
N=${2:-20000}
S=${3:-10}
BIG=${BENCH_BIG:-100000}
HUGE=${BENCH_HUGE:-1000000}
PORT=${BENCH_SMTP_PORT:-25252}
. "$(dirname "$0")/common.sh"
bench_program bench_mailing_window
# The window's browser engine refuses to start as root with its sandbox.
[ "$(id -u)" != 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

need_smtp_sink
bench_workdir mailing
start_sink

# Messages per second of smtp-source sending $1 messages.
source_rate() {
    t0=$(now)
    smtp-source -s "$S" -m "$1" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
    t1=$(now)
    echo "$1 $t0 $t1" | awk '{ printf "%.1f", $1 / ($3 - $2) }'
}

echo "cores: $(bench_cores); load before: $(uptime)"
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    ref=$(source_rate "$N")
    line=$("$BENCH" 127.0.0.1 "$PORT" "$N" "$S" 2048 2>/dev/null)
    rate=$(echo "$line" | awk '{ print $8 }')
    echo "round $r: smtp-source $ref msg/s; $line"
    echo "$ref" >> "$WORK/ref"; echo "$rate" >> "$WORK/win"
    echo "$line" | awk '{ print $11 }' >> "$WORK/gap"
    echo "$line" | awk '{ print $14 }' >> "$WORK/rss"
    echo "$line" | awk '{ print $17 }' >> "$WORK/start"
    r=$((r + 1))
done
echo "load after:  $(uptime)"
ref=$(median < "$WORK/ref"); win=$(median < "$WORK/win")
echo "smtp-source: $N messages, $S sessions, median $ref msg/s"
echo "window:      $N contacts, $S threads, median $win msg/s"
echo "$win $ref" | awk '{ printf "ratio window / smtp-source: %.2f (goal >= 0.95 on two cores, >= 1.1 on all)\n", $1 / $2 }'
echo "longest UI gap while sending: $(sort -n "$WORK/gap" | tail -1) ms (goal <= 100)"
echo "start click ($N contacts), longest UI stall: $(sort -n "$WORK/start" | tail -1) ms (goal <= 100)"
echo "peak memory ($N contacts): $(sort -n "$WORK/rss" | tail -1) MB"
echo "load before $BIG: $(uptime)"
bigref=$(source_rate "$BIG")
line=$("$BENCH" 127.0.0.1 "$PORT" "$BIG" "$S" 2048 2>/dev/null)
echo "$BIG contacts: smtp-source $bigref msg/s; $line"
echo "$line" | awk -v r="$bigref" '{ printf "ratio window / smtp-source, one round of %d: %.2f (goal >= 0.95)\n", $2, $8 / r }'
for n in $BIG $HUGE; do
    [ "$n" -gt 0 ] || continue
    if [ "$n" != "$BIG" ]; then
        echo "load before $n: $(uptime)"
        line=$("$BENCH" 127.0.0.1 "$PORT" "$n" "$S" 2048 2>/dev/null)
        echo "$n contacts: $line"
    fi
    echo "longest UI gap while sending ($n contacts): $(echo "$line" | awk '{ print $11 }') ms (goal <= 100)"
    echo "start click ($n contacts), longest UI stall: $(echo "$line" | awk '{ print $17 }') ms (goal <= 100)"
    echo "peak memory ($n contacts): $(echo "$line" | awk '{ print $14 }') MB (goal <= 160)"
done
