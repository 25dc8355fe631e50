# Helpers sourced by the bench-*.sh scripts (run-all.sh skips this file).

# bench_program NAME: BENCH becomes $BUILD_DIR/NAME; stops when it is not built.
bench_program() {
    BENCH="$BUILD_DIR/$1"
    [ -x "$BENCH" ] || { echo "missing $BENCH: cmake --build $BUILD_DIR --target $1" >&2; exit 1; }
}

now() { date +%s.%N; }

# The middle one of the numbers read, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
