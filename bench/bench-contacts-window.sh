#!/bin/sh
# A 1,000,000-contact group through the real Contacts step (offscreen): the
# UI thread's longest pause, wall time and memory per operator action.
#
#   sh bench/bench-contacts-window.sh [build dir] [contacts]
set -e
BUILD_DIR=${1:-build}
. "$(dirname "$0")/common.sh"
bench_program bench_contacts_window
"$BENCH" ${2:-1000000}
