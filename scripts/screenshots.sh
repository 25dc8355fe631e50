#!/bin/sh
# The manual's pictures: builds the screenshot program in BUILD_DIR and runs it
# under a virtual X server in an empty data folder, writing into OUT_DIR.
# Usage: sh scripts/screenshots.sh BUILD_DIR OUT_DIR [LANGUAGE]
# LANGUAGE is the manual's: ru (the default, the pages as written) or en.
set -e
build=${1:?build folder}
out=${2:?output folder}
language=${3:-ru}
cmake --build "$build" --target tarnwick_screenshots -j 2
# An empty home of a fixed name: the About page shows the data folder's path.
data=/tmp/tarnwick-screenshots
rm -rf "$data"
mkdir -m 0700 "$data"
trap 'rm -rf "$data"' EXIT
mkdir -p "$out"
# A fixed size and the Fusion style, so the pictures do not depend on the
# machine that makes them; software rendering for the HTML views.
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$data" XDG_RUNTIME_DIR="$data" \
QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QT_QPA_PLATFORM=xcb \
QT_STYLE_OVERRIDE=Fusion TARNWICK_SCREENSHOT_LANGUAGE="$language" \
    xvfb-run -a -s "-screen 0 1280x900x24" "$build/tarnwick_screenshots" "$out"
