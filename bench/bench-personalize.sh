#!/bin/sh
# Personalize on a 10 KB HTML body with 10 markers against one regular
# expression compiled per column per call; checks identical output on a
# corpus first, then prints ns per call of each and the ratio (goal >= 10).
# Build it in Release for meaningful figures.
#
#   sh bench/bench-personalize.sh [build dir] [milliseconds per measurement]
set -e
BUILD_DIR=${1:-build}
. "$(dirname "$0")/common.sh"
bench_program bench_personalize
"$BENCH" ${2:-1000}
