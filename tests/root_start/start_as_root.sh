#!/bin/sh
# Started as root on a display, as on a fresh machine: the program says on
# stderr that its web views run without their sandbox, shows its window and
# stays up once the views have loaded (the browser engine used to end it).
# Usage: start_as_root.sh TARNWICK_EXECUTABLE; run inside an X server
# (xvfb-run). Skipped (77) for anyone but root.
set -u
exe=${1:?executable}
[ "$(id -u)" -eq 0 ] || { echo "not root: nothing to check"; exit 77; }
home=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
# What the operator's shell has: no test switches for the browser engine.
env -u QTWEBENGINE_DISABLE_SANDBOX -u QTWEBENGINE_CHROMIUM_FLAGS -u XDG_DATA_HOME -u QT_QPA_PLATFORM \
    HOME="$home" XDG_RUNTIME_DIR="$home" LANGUAGE=ru "$exe" 2>"$home/stderr" &
pid=$!
# Waits up to a minute for a condition, looking twice a second.
wait_for() {
    tries=120
    while [ $tries -gt 0 ]; do
        kill -0 "$pid" 2>/dev/null || { echo "the program ended:"; cat "$home/stderr"; exit 1; }
        if eval "$1"; then return 0; fi
        tries=$((tries - 1))
        sleep 0.5
    done
    echo "timed out waiting for: $1"; cat "$home/stderr"; exit 1
}
wait_for 'xwininfo -root -tree 2>/dev/null | grep -q "Тарнвик"'
# The processes started by the program, with their command lines.
descendants() {
    ps -e -o pid=,ppid=,args= | awk -v root="$pid" '
        { parent[$1] = $2; line[$1] = $0 }
        END { for (p in parent) { q = p; while (q in parent && q != root) q = parent[q]; if (q == root && p != root) print line[p] } }'
}
# A renderer of the views runs (the engine's zygote, started by the program,
# forks one for each document): the engine is up, unsandboxed.
renderer_running() {
    descendants | awk -v root="$pid" '
        $2 == root && /--type=zygote/ { zygote[$1] = 1 }
        { parent[$1] = $2 }
        END { for (p in parent) if (parent[p] in zygote) found = 1; exit !found }'
}
wait_for renderer_running
kill -0 "$pid" || { echo "the program ended"; cat "$home/stderr"; exit 1; }
grep -q "root" "$home/stderr" || { echo "no word on stderr about running as root:"; cat "$home/stderr"; exit 1; }
echo "window shown as root"
