# Helpers sourced by the bench-*.sh scripts (run-all.sh skips this file).

# BENCH_CORES=2,3 runs the whole script (sink, reference and our program)
# pinned to those cores, as `taskset -c 2,3 sh bench/<script>` would.
if [ -n "${BENCH_CORES:-}" ] && [ -z "${BENCH_PINNED:-}" ]; then
    BENCH_PINNED=1 exec taskset -c "$BENCH_CORES" sh "$0" "$@"
fi

# bench_cores: the cores this script may run on, for the record.
bench_cores() { taskset -pc $$ | sed 's/.*: //'; }

# bench_program NAME: BENCH becomes $BUILD_DIR/NAME; stops when it is not built.
bench_program() {
    BENCH="$BUILD_DIR/$1"
    [ -x "$BENCH" ] || { echo "missing $BENCH: cmake --build $BUILD_DIR --target $1" >&2; exit 1; }
}

now() { date +%s.%N; }

# The middle one of the numbers read, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# bench_workdir NAME: WORK becomes a fresh folder, removed on exit together
# with a sink that still runs.
bench_workdir() {
    WORK=$(mktemp -d "/tmp/tarnwick-bench-$1.XXXXXX")
    trap 'stop_sink; rm -rf "$WORK"' EXIT INT TERM
}

# need_smtp_sink: Postfix's smtp-sink and smtp-source on PATH; installs
# postfix (no configuration) when they are missing.
need_smtp_sink() {
    if ! command -v smtp-sink >/dev/null 2>&1 && [ ! -x /usr/sbin/smtp-sink ]; then
        echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q postfix >/dev/null
    fi
    PATH="$PATH:/usr/sbin"
}

# start_sink [smtp-sink options]: smtp-sink on 127.0.0.1:$PORT (as nobody
# when run as root), its process in SINK; waits a second for it to listen.
SINK=""
start_sink() {
    if [ "$(id -u)" = 0 ]; then
        smtp-sink -u nobody "$@" 127.0.0.1:$PORT 1024 &
    else
        smtp-sink "$@" 127.0.0.1:$PORT 1024 &
    fi
    SINK=$!
    sleep 1
}

# stop_sink: ends the sink start_sink started, if it runs.
stop_sink() {
    [ -n "$SINK" ] || return 0
    kill "$SINK" 2>/dev/null || true
    wait "$SINK" 2>/dev/null || true
    SINK=""
}
