#!/bin/sh
# Start-up of the main window (both HTML views loaded) against a bare Qt
# program showing one empty QWebEngineView, alternating rounds in one run
# (goal: ours at most 1.5 x bare); then, in the window, switching the editor's
# mode and the preview's next contact with a 100 KB body (goal under 100 ms).
#
#   sh bench/bench-compose-ui.sh [build dir] [rounds]
set -e
BUILD_DIR=${1:-build}
ROUNDS=${2:-5}
. "$(dirname "$0")/common.sh"
bench_program bench_compose_ui
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT
export XDG_DATA_HOME="$DATA" HOME="$DATA"
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
[ -n "$DISPLAY" ] || export QT_QPA_PLATFORM=offscreen
# A first start creates the database; not measured.
"$BENCH" app >/dev/null 2>&1
: > "$DATA/bare" ; : > "$DATA/app"
i=0
while [ $i -lt "$ROUNDS" ]; do
    "$BENCH" bare 2>/dev/null | awk '/^startup_ms/ { print $2 }' >> "$DATA/bare"
    "$BENCH" app 2>/dev/null > "$DATA/out"
    awk '/^startup_ms/ { print $2 }' "$DATA/out" >> "$DATA/app"
    i=$((i + 1))
done
BARE=$(median < "$DATA/bare")
APP=$(median < "$DATA/app")
echo "start-up, median of $ROUNDS: bare QWebEngineView $BARE ms, main window $APP ms," \
     "ratio $(echo "$APP $BARE" | awk '{ printf "%.2f", $1 / $2 }') (goal <= 1.5)"
echo "last window run (medians inside the run, goal < 100 ms each):"
grep -v '^startup_ms' "$DATA/out"
