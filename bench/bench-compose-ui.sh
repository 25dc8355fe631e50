#!/bin/sh
# Start-up of the main window against a bare Qt program showing one empty
# QWebEngineView, alternating rounds in one run (goal: the window shown at
# most 1.2 x bare; its two HTML views load behind it); then, in the window,
# switching the editor's mode and the preview's next contact with a 10 KB and
# a 100 KB body (goal under 50 ms and under 100 ms).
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
echo "load before: $(uptime)"
# A first start creates the database; not measured.
"$BENCH" startup >/dev/null 2>&1
: > "$DATA/bare" ; : > "$DATA/app" ; : > "$DATA/views"
i=0
while [ $i -lt "$ROUNDS" ]; do
    "$BENCH" bare 2>/dev/null | awk '/^startup_ms/ { print $2 }' >> "$DATA/bare"
    "$BENCH" startup 2>/dev/null > "$DATA/out"
    awk '/^startup_ms/ { print $2 }' "$DATA/out" >> "$DATA/app"
    awk '/^views_ready_ms/ { print $2 }' "$DATA/out" >> "$DATA/views"
    i=$((i + 1))
done
BARE=$(median < "$DATA/bare")
APP=$(median < "$DATA/app")
VIEWS=$(median < "$DATA/views")
echo "start-up, median of $ROUNDS: bare QWebEngineView $BARE ms, main window shown $APP ms," \
     "ratio $(echo "$APP $BARE" | awk '{ printf "%.2f", $1 / $2 }') (goal <= 1.2);" \
     "both views loaded $VIEWS ms, ratio $(echo "$VIEWS $BARE" | awk '{ printf "%.2f", $1 / $2 }')"
echo "one window run (medians inside the run; goal < 50 ms at 10 KB, < 100 ms at 100 KB):"
"$BENCH" app 2>/dev/null | grep -v -e '^startup_ms' -e '^views_ready_ms'
echo "load after: $(uptime)"
