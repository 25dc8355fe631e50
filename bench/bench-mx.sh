#!/bin/sh
# Address checks by mail exchanger: a local dnsmasq answers MX records for
# 1,000 domains on a loopback port; dnsperf asks it for the MX records of the
# 10,000 addresses' domains with 10 queries in flight as the reference, then
# bench_mx_throughput checks the same 10,000 addresses with method 1 and 10
# workers, in alternating rounds (BENCH_ROUNDS, 3). Prints both median rates
# and checker / dnsperf (goal >= 0.5).
#
#   sh bench/bench-mx.sh [build dir]
set -e
BUILD_DIR=${1:-build}
PORT=${BENCH_DNS_PORT:-25353}
DOMAINS=1000
ADDRESSES=10000
. "$(dirname "$0")/common.sh"
bench_program bench_mx_throughput

if ! command -v dnsmasq >/dev/null 2>&1 || ! command -v dnsperf >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q dnsmasq-base dnsperf >/dev/null
fi
PATH="$PATH:/usr/sbin"

WORK=$(mktemp -d /tmp/tarnwick-bench-mx.XXXXXX)
awk -v d=$DOMAINS 'BEGIN {
    print "port='"$PORT"'"; print "listen-address=127.0.0.1"; print "bind-interfaces"
    print "no-resolv"; print "no-hosts"; print "no-daemon"; print "cache-size=10000"
    for (i = 0; i < d; i++) printf "mx-host=domain%d.test,mx%d.domain%d.test,10\n", i, i, i
}' > "$WORK/dnsmasq.conf"
awk -v n=$ADDRESSES -v d=$DOMAINS 'BEGIN {
    for (i = 0; i < n; i++) printf "user%d@domain%d.test\n", i, i % d
}' > "$WORK/addresses.txt"
awk -F@ '{ print $2 " MX" }' "$WORK/addresses.txt" > "$WORK/queries.txt"

dnsmasq --conf-file="$WORK/dnsmasq.conf" --pid-file="$WORK/dnsmasq.pid" --user=nobody &
DNSMASQ=$!
trap 'kill $DNSMASQ 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
sleep 1

# Rounds alternate the two clients, so that a busy machine weighs on both alike.
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    ref=$(dnsperf -s 127.0.0.1 -p "$PORT" -d "$WORK/queries.txt" -n 1 -c 10 -q 10 |
          awk '/Queries per second/ { print $4 }')
    line=$("$BENCH" "127.0.0.1:$PORT" "$WORK/addresses.txt" 10)
    ours=$(echo "$line" | awk '{ print $4 }')
    echo "round $r: dnsperf $ref queries/s, checker $ours lookups/s ($(echo "$line" | awk '{ print $5 }') invalid)"
    echo "$ref" >> "$WORK/ref"; echo "$ours" >> "$WORK/ours"
    r=$((r + 1))
done
ref=$(median < "$WORK/ref"); ours=$(median < "$WORK/ours")
echo "dnsperf:  $ADDRESSES queries, median $ref queries/s"
echo "checker:  $ADDRESSES addresses, median $ours lookups/s"
echo "$ours $ref" | awk '{ printf "ratio checker / dnsperf: %.2f (goal >= 0.5)\n", $1 / $2 }'
