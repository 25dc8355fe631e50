#!/bin/sh
# A 1,000,000-contact group: open both views, count, locate the last row,
# apply a "Содержит" filter; times and memory growth against their goals.
#
#   sh bench/bench-contacts-scale.sh [build dir] [contacts]
set -e
BUILD_DIR=${1:-build}
. "$(dirname "$0")/common.sh"
bench_program bench_contacts_scale
"$BENCH" ${2:-1000000}
