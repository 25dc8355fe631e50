#!/bin/sh
# Runs a test program as a screen reader meets it: on a virtual X server, with
# a session bus of its own, where the accessibility bus (at-spi2-core) starts
# on the first request and Qt's bridge is on.
set -e
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$@"
