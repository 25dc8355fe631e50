#!/bin/sh
# Memory of a long pool run: Postfix's smtp-sink on a loopback port takes the
# mail; bench_pool_memory sends N messages (default 100,000) through the pool
# with 10 workers, one message per connection, events synchronised with a
# main thread, and samples its resident memory. A second run against a sink
# that refuses every recipient with a 4xx (smtp-sink -r rcpt) tries each
# entry twice. Prints, per run, the resident memory at start, peak and end and
# the growth per 10,000 entries after the first 10,000 (goal: flat, under
# 1 MB per 10,000).
#
#   sh bench/bench-memory.sh [build dir] [messages]
set -e
BUILD_DIR=${1:-build}
N=${2:-100000}
PORT=${BENCH_SMTP_PORT:-25252}
. "$(dirname "$0")/common.sh"
bench_program bench_pool_memory

need_smtp_sink
bench_workdir memory

# run NAME TRIES [smtp-sink options]
run() {
    name=$1; tries=$2; shift 2
    start_sink "$@"
    "$BENCH" 127.0.0.1 "$PORT" "$N" 10 "$tries" > "$WORK/out" || true
    stop_sink
    echo "== $name"
    grep '^after' "$WORK/out"
    tail -n 1 "$WORK/out" | awk '{ printf "%d entries (%d failed, %d attempts): start %.1f MB, peak %.1f MB, end %.1f MB, growth %.0f kB per 10,000 after the first 10,000 (goal < 1024)\n", $2, $7, $8, $3 / 1024, $4 / 1024, $5 / 1024, $6 }'
}

run delivered 1
run "refused (4xx at RCPT), two tries" 2 -r rcpt
