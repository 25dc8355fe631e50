#!/bin/sh
# Personalize on a 10 KB HTML body with 10 markers against one regular
# expression compiled per column per call; checks identical output on a
# corpus first, then prints ns per call of each and the ratio (goal >= 10);
# then the time per marker for 5,000 to 100,000 markers, and the time two
# multiplying contact rows take to end with the too-large error.
# Build it in Release for meaningful figures.
#
#   sh bench/bench-personalize.sh [build dir] [milliseconds per measurement]
set -e
BUILD_DIR=${1:-build}
. "$(dirname "$0")/common.sh"
bench_program bench_personalize
"$BENCH" ${2:-1000}
