#!/bin/sh
# The import of a 1,000,000-row .xlsx against the CSV import of the same rows:
# analysis and import time, and peak memory, each in its own process,
# rounds alternating (BENCH_ROUNDS, default 3); medians and ratios
# (goals: xlsx import time <= 2x CSV, xlsx peak <= 250 MB).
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

"$BENCH" make "$ROWS" "$WORK/rows.xlsx" "$WORK/rows.csv"
echo "load before: $(cut -d' ' -f1 /proc/loadavg)"
: > "$WORK/csv.txt"
: > "$WORK/xlsx.txt"
i=0
while [ "$i" -lt "$ROUNDS" ]; do
    "$BENCH" import "$WORK/rows.csv" "$WORK/csv.db" >> "$WORK/csv.txt"
    "$BENCH" import "$WORK/rows.xlsx" "$WORK/xlsx.db" >> "$WORK/xlsx.txt"
    i=$((i + 1))
done
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { cut -d' ' -f"$2" "$WORK/$1.txt" | median; }
csv_a=$(col csv 1); csv_i=$(col csv 2); csv_m=$(col csv 4)
x_a=$(col xlsx 1); x_i=$(col xlsx 2); x_m=$(col xlsx 4)
printf 'rows: %s (imported: csv %s, xlsx %s)\n' "$ROWS" "$(cut -d' ' -f3 "$WORK/csv.txt" | head -1)" \
    "$(cut -d' ' -f3 "$WORK/xlsx.txt" | head -1)"
printf 'csv:  analysis %.2f s, import %.2f s, peak %.1f MB\n' "$csv_a" "$csv_i" "$csv_m"
printf 'xlsx: analysis %.2f s, import %.2f s, peak %.1f MB\n' "$x_a" "$x_i" "$x_m"
printf 'import ratio xlsx/csv %.2f (goal <= 2.0); analysis + import ratio %.2f; xlsx peak %.1f MB (goal <= 250)\n' \
    "$(echo "$x_i / $csv_i" | bc -l)" "$(echo "($x_a + $x_i) / ($csv_a + $csv_i)" | bc -l)" "$x_m"
