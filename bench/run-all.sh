#!/bin/sh
# Runs every benchmark script in bench/ (bench/*.sh other than this one).
set -e
BUILD_DIR=${1:-build}
for s in "$(dirname "$0")"/bench-*.sh; do
    [ -e "$s" ] || continue
    echo "== $s"
    sh "$s" "$BUILD_DIR"
done
