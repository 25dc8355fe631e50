#!/bin/sh
# A 1,000,000-contact group: open both views, count, locate the last row,
# apply a "Содержит" filter; times and memory growth against their goals.
#
#   sh bench/bench-contacts-scale.sh [build dir] [contacts]
set -e
BUILD_DIR=${1:-build}
BENCH="$BUILD_DIR/bench_contacts_scale"
[ -x "$BENCH" ] || { echo "missing $BENCH: cmake --build $BUILD_DIR --target bench_contacts_scale" >&2; exit 1; }
"$BENCH" ${2:-1000000}
