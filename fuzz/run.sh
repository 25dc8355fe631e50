#!/bin/sh
# Runs fuzz targets built with -DWITH_FUZZERS=ON, all at the same time, each
# for a bounded time, at the lowest priority.
#   fuzz/run.sh <build dir> <seconds> <output dir> [target...]
# Per target, in the output dir: <target>.log, and <target>/ with the
# crashing, slow or memory-hungry inputs (crash-*, timeout-*, oom-*) and, in
# <target>/corpus/, the new inputs found. The seed corpus in fuzz/corpus/ is
# only read. A finding does not end a run (fork mode); the summary lists them.
set -u
BUILD=$(cd "${1:?build dir}" && pwd) || exit 1
SECONDS_EACH=${2:?seconds}
mkdir -p "${3:?output dir}" && OUT=$(cd "$3" && pwd) || exit 1
shift 3
HERE=$(cd "$(dirname "$0")" && pwd)
TARGETS=${*:-"csv smtp pop3 dns filter ini mime personalize bounce vcard"}

max_len() {
    case $1 in
        dns|filter) echo 1024 ;;
        ini) echo 4096 ;;
        smtp|pop3) echo 16384 ;;  # past the longest line a reader keeps (8192)
        *) echo 8192 ;;
    esac
}

# Allocations that Qt and OpenSSL keep for the whole process are not leaks.
export LSAN_OPTIONS="suppressions=$HERE/../tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for t in $TARGETS; do
    [ -x "$BUILD/fuzz_$t" ] || { echo "missing $BUILD/fuzz_$t (configure with -DWITH_FUZZERS=ON)"; exit 1; }
    mkdir -p "$OUT/$t/corpus"
    (cd "$OUT/$t" && exec nice -n 19 "$BUILD/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
        -ignore_ooms=1 -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" -timeout=25 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$OUT/$t/" \
        "$OUT/$t/corpus" "$HERE/corpus/$t") >"$OUT/$t.log" 2>&1 &
done
wait
status=0
for t in $TARGETS; do
    runs=$(grep -aE '^#[0-9]+' "$OUT/$t.log" | tail -1 | cut -d: -f1)
    found=$(find "$OUT/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
    echo "$t: ${runs:-#0} executions, $found finding(s)"
    [ "$found" -eq 0 ] || status=1
done
exit $status
