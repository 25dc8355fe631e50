#!/bin/sh
# The import of a 1,000,000-row .xlsx and .ods against the CSV import of the
# same rows: analysis and import time, and peak memory, each in its own
# process, rounds alternating CSV, .xlsx, .ods (BENCH_ROUNDS, default 3);
# medians and ratios (goals: import time <= 2x CSV, peak <= 250 MB). Then
# the .xlsx through the import's windows: the UI thread's longest pause
# (goal: none over 100 ms) and a cancel (the group keeps its rows).
#
#   sh bench/bench-import-spreadsheet.sh [build dir] [rows]
set -e
BUILD_DIR=${1:-build}
ROWS=${2:-1000000}
ROUNDS=${BENCH_ROUNDS:-3}
. "$(dirname "$0")/common.sh"
bench_program bench_import_spreadsheet
bench_workdir import-spreadsheet
export XDG_DATA_HOME="$WORK/data"   # the column-list file of the import lands here

"$BENCH" make "$ROWS" "$WORK/rows.xlsx" "$WORK/rows.csv" "$WORK/rows.ods"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in csv xlsx ods; do : > "$WORK/$kind.txt"; done
i=0
while [ "$i" -lt "$ROUNDS" ]; do
    for kind in csv xlsx ods; do
        "$BENCH" import "$WORK/rows.$kind" "$WORK/$kind.db" >> "$WORK/$kind.txt"
    done
    i=$((i + 1))
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
col() { cut -d' ' -f"$2" "$WORK/$1.txt" | median; }
csv_a=$(col csv 1); csv_i=$(col csv 2); csv_m=$(col csv 4)
printf 'rows: %s (imported: csv %s, xlsx %s, ods %s)\n' "$ROWS" "$(cut -d' ' -f3 "$WORK/csv.txt" | head -1)" \
    "$(cut -d' ' -f3 "$WORK/xlsx.txt" | head -1)" "$(cut -d' ' -f3 "$WORK/ods.txt" | head -1)"
printf 'csv:  analysis %.2f s, import %.2f s, peak %.1f MB\n' "$csv_a" "$csv_i" "$csv_m"
for kind in xlsx ods; do
    a=$(col $kind 1); t=$(col $kind 2); m=$(col $kind 4)
    printf '%-5s analysis %.2f s, import %.2f s, peak %.1f MB\n' "$kind:" "$a" "$t" "$m"
    printf '      import ratio %s/csv %.2f (goal <= 2.0); analysis + import ratio %.2f; peak %.1f MB (goal <= 250)\n' \
        "$kind" "$(echo "$t / $csv_i" | bc -l)" "$(echo "($a + $t) / ($csv_a + $csv_i)" | bc -l)" "$m"
done
echo "through the windows (offscreen):"
"$BENCH" window "$WORK/rows.xlsx" "$WORK/window.db" 2>/dev/null
