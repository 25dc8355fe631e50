#!/bin/sh
# Time of the spam check of a 100 KB message (SpamAssassin, local rules).
#   sh bench/bench-spam-check.sh [build dir] [rounds]
set -e
BUILD_DIR=${1:-build}
. "$(dirname "$0")/common.sh"
bench_program bench_spam_check
"$BENCH" "${2:-5}"
