#!/bin/sh
# A group mailed through the real window path (offscreen main window, the
# run's events on the pool's event thread, one outcome committed per contact,
# the window's views fed in batches) against Postfix's smtp-source sending the
# same number of 2 KB messages with the same number of sessions to the same
# smtp-sink. Rounds alternate (BENCH_ROUNDS, 3). Prints the median rates and
# their ratio (goal >= 0.95), the longest UI gap while sending and during the
# start click (goal <= 100 ms each) and the peak memory; then one run of
# BENCH_BIG contacts (default 100,000) and one of BENCH_HUGE contacts
# (default 1,000,000; 0 leaves it out) for their UI gaps, start and peak
# memory (goal <= 160 MB).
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

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    t0=$(now)
    smtp-source -s "$S" -m "$N" -l 2048 -f bench@example.com -t user@example.com 127.0.0.1:$PORT
    t1=$(now)
    ref=$(echo "$N $t0 $t1" | awk '{ printf "%.1f", $1 / ($3 - $2) }')
    line=$("$BENCH" 127.0.0.1 "$PORT" "$N" "$S" 2048)
    rate=$(echo "$line" | awk '{ print $8 }')
    echo "round $r: smtp-source $ref msg/s; $line"
    echo "$ref" >> "$WORK/ref"; echo "$rate" >> "$WORK/win"
    echo "$line" | awk '{ print $11 }' >> "$WORK/gap"
    echo "$line" | awk '{ print $14 }' >> "$WORK/rss"
    echo "$line" | awk '{ print $17 }' >> "$WORK/start"
    r=$((r + 1))
done
ref=$(median < "$WORK/ref"); win=$(median < "$WORK/win")
echo "smtp-source: $N messages, $S sessions, median $ref msg/s"
echo "window:      $N contacts, $S threads, median $win msg/s"
echo "$win $ref" | awk '{ printf "ratio window / smtp-source: %.2f (goal >= 0.95)\n", $1 / $2 }'
echo "longest UI gap while sending: $(sort -n "$WORK/gap" | tail -1) ms (goal <= 100)"
echo "start click ($N contacts), longest UI stall: $(sort -n "$WORK/start" | tail -1) ms (goal <= 100)"
echo "peak memory ($N contacts): $(sort -n "$WORK/rss" | tail -1) MB"
for n in $BIG $HUGE; do
    [ "$n" -gt 0 ] || continue
    echo "load before $n: $(cut -d' ' -f1-3 /proc/loadavg)"
    line=$("$BENCH" 127.0.0.1 "$PORT" "$n" "$S" 2048)
    echo "$n contacts: $line"
    echo "longest UI gap while sending ($n contacts): $(echo "$line" | awk '{ print $11 }') ms (goal <= 100)"
    echo "start click ($n contacts), longest UI stall: $(echo "$line" | awk '{ print $17 }') ms (goal <= 100)"
    echo "peak memory ($n contacts): $(echo "$line" | awk '{ print $14 }') MB (goal <= 160)"
done
