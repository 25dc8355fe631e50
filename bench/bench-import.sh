#!/bin/sh
# CSV import against the sqlcipher shell: a generated 1,000,000-line,
# 5-column CSV imported into a group (plain and encrypted database) by
# bench_import, and by the shell into a table of the same shape with the same
# unique e-mail index (through a staging table). Prints times and ratios
# (ours / shell; goal <= 1.0).
#
#   sh bench/bench-import.sh [build dir] [lines]
set -e
BUILD_DIR=${1:-build}
LINES=${2:-1000000}
. "$(dirname "$0")/common.sh"
bench_program bench_import
command -v sqlcipher >/dev/null || { echo "missing the sqlcipher shell (apt-get install sqlcipher)" >&2; exit 1; }

bench_workdir import
export XDG_DATA_HOME="$WORK/data"   # the column-list file of the import lands here
KEY=bench-key-not-a-secret
CSV="$WORK/contacts.csv"

awk -v n="$LINES" 'BEGIN {
    for (i = 0; i < n; i++)
        printf "user%d@example.com,Name %d,City %d,+7900%07d,note %d\n", i, i, i % 1000, i, i
}' > "$CSV"

# The shell: same columns as an imported group (Field0..Field3 from the other
# CSV columns), the same unique index, rows appended through a staging table.
shell_import() {
    db="$WORK/shell.db"
    rm -f "$db"
    {
        [ -n "$1" ] && echo "PRAGMA key='$1';"
        cat <<SQL
CREATE TABLE Customers (ID INTEGER PRIMARY KEY AUTOINCREMENT, Email VARCHAR(50), SentDate DATE_TEXT,
    SentTime TIME_TEXT, Sent INTEGER, SendError VARCHAR(75), ToSend BOOLEAN, Field0 VARCHAR(500),
    Field1 VARCHAR(500), Field2 VARCHAR(500), Field3 VARCHAR(500));
CREATE UNIQUE INDEX Customers_idxEmail ON Customers (Email);
CREATE TABLE staging (c1, c2, c3, c4, c5);
.mode csv
.import $CSV staging
BEGIN;
INSERT OR IGNORE INTO Customers (Email, Field0, Field1, Field2, Field3, Sent)
    SELECT c1, c2, c3, c4, c5, 0 FROM staging;
DROP TABLE staging;
COMMIT;
SQL
    } > "$WORK/shell.sql"
    start=$(now)
    sqlcipher "$db" < "$WORK/shell.sql" > /dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}

ours_plain=$("$BENCH" "$CSV" "$WORK/plain.db" | cut -d' ' -f1)
ours_key=$("$BENCH" "$CSV" "$WORK/keyed.db" "$KEY" | cut -d' ' -f1)
shell_plain=$(shell_import "")
shell_key=$(shell_import "$KEY")

printf 'lines: %s\n' "$LINES"
printf 'plain:     ours %.2f s, sqlcipher shell %.2f s, ratio %.2f (goal <= 1.0)\n' \
    "$ours_plain" "$shell_plain" "$(echo "$ours_plain / $shell_plain" | bc -l)"
printf 'encrypted: ours %.2f s, sqlcipher shell %.2f s, ratio %.2f (goal <= 1.0)\n' \
    "$ours_key" "$shell_key" "$(echo "$ours_key / $shell_key" | bc -l)"
