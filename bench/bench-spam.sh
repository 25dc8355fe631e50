#!/bin/sh
# Spam score of the default HTML message (one inline picture, one attached
# PDF) as the transport writes it to a server: bench_spam_message sends it
# through the sending pool to a loopback sink and saves what arrived;
# SpamAssassin scores it with its local rules only (`spamassassin -L -t`).
# Two bodies are scored: a short invitation and the same with a programme
# (a newsletter of usual length). Prints each score, the rules hit, and the
# goal (score <= 0.5).
#
#   sh bench/bench-spam.sh [build dir]
set -e
BUILD_DIR=${1:-build}
. "$(dirname "$0")/common.sh"
bench_program bench_spam_message

if ! command -v spamassassin >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends spamassassin >/dev/null
fi

bench_workdir spam

# score VARIANT: sends, scores and reports one message.
score() {
    "$BENCH" "$WORK/$1.eml" "$WORK" "$1"
    spamassassin -L -t < "$WORK/$1.eml" > "$WORK/$1.report" 2>"$WORK/$1.log" || true
    s=$(sed -n 's/^X-Spam-Status: [A-Za-z]*, score=\([-0-9.]*\).*/\1/p' "$WORK/$1.report" | head -n 1)
    [ -n "$s" ] || { echo "no score: see spamassassin's output" >&2; cat "$WORK/$1.log" >&2; exit 1; }
    echo "== $1 message ($(wc -c < "$WORK/$1.eml") bytes), rules hit:"
    # The report's table: points, rule name, description.
    awk '/^Content analysis details:/ { on = 1; next } on && /^ *-?[0-9.]+ +[A-Z0-9_]+ / { print "  " $0 }' \
        "$WORK/$1.report"
    verdict=$(echo "$s" | awk '{ print ($1 <= 0.5) ? "goal met" : "goal missed" }')
    echo "score: $s (goal <= 0.5): $verdict"
}

score short
score long
# For comparison: what the text alternative saves.
score long-html-only
