#!/bin/sh
# Address checks by mail exchanger: a local dnsmasq answers MX records on a
# loopback port. Two rows of 10,000 addresses, one in 1,000 domains (10 per
# domain) and one in 10,000 domains: dnsperf asks for the MX record of every
# address's domain (10,000 queries, 10 in flight) as the reference, and
# bench_mx_throughput checks the same addresses with method 1 and 10 workers
# (one query per domain and run). Rounds alternate (BENCH_ROUNDS, 3); the
# medians and checker / dnsperf are printed for each row (goals >= 2.0 with
# 1,000 domains, >= 0.8 with 10,000), with the load when they were taken.
#
#   sh bench/bench-mx.sh [build dir]
set -e
BUILD_DIR=${1:-build}
PORT=${BENCH_DNS_PORT:-25353}
ADDRESSES=10000
. "$(dirname "$0")/common.sh"
bench_program bench_mx_throughput

if ! command -v dnsmasq >/dev/null 2>&1 || ! command -v dnsperf >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q dnsmasq-base dnsperf >/dev/null
fi
PATH="$PATH:/usr/sbin"

bench_workdir mx
awk -v d=$ADDRESSES 'BEGIN {
    print "port='"$PORT"'"; print "listen-address=127.0.0.1"; print "bind-interfaces"
    print "no-resolv"; print "no-hosts"; print "no-daemon"; print "cache-size=10000"
    for (i = 0; i < d; i++) printf "mx-host=domain%d.test,mx%d.domain%d.test,10\n", i, i, i
}' > "$WORK/dnsmasq.conf"
for d in 1000 10000; do
    awk -v n=$ADDRESSES -v d=$d 'BEGIN {
        for (i = 0; i < n; i++) printf "user%d@domain%d.test\n", i, i % d
    }' > "$WORK/addresses$d.txt"
    awk -F@ '{ print $2 " MX" }' "$WORK/addresses$d.txt" > "$WORK/queries$d.txt"
done

dnsmasq --conf-file="$WORK/dnsmasq.conf" --pid-file="$WORK/dnsmasq.pid" --user=nobody &
DNSMASQ=$!
trap 'kill $DNSMASQ 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
sleep 1

dnsperf_rate() {
    dnsperf -s 127.0.0.1 -p "$PORT" -d "$WORK/queries$1.txt" -n 1 -c 10 -q 10 |
        awk '/Queries per second/ { print $4 }'
}
checker_rate() {
    line=$("$BENCH" "127.0.0.1:$PORT" "$WORK/addresses$1.txt" 10)
    invalid=$(echo "$line" | awk '{ print $5 }')
    [ "$invalid" = 0 ] || echo "checker: $invalid addresses found invalid" >&2
    echo "$line" | awk '{ print $4 }'
}

echo "load before: $(uptime)"
ROUNDS=${BENCH_ROUNDS:-3}
r=1
while [ $r -le $ROUNDS ]; do
    ref1=$(dnsperf_rate 1000); ours1=$(checker_rate 1000)
    ours2=$(checker_rate 10000); ref2=$(dnsperf_rate 10000)
    echo "round $r: 1,000 domains: dnsperf $ref1 q/s, checker $ours1 addresses/s;" \
         "10,000 domains: dnsperf $ref2 q/s, checker $ours2 addresses/s"
    echo "$ref1" >> "$WORK/ref1"; echo "$ours1" >> "$WORK/ours1"
    echo "$ref2" >> "$WORK/ref2"; echo "$ours2" >> "$WORK/ours2"
    r=$((r + 1))
done
echo "load after:  $(uptime)"
for row in 1 2; do
    ref=$(median < "$WORK/ref$row"); ours=$(median < "$WORK/ours$row")
    if [ $row = 1 ]; then what="1,000 domains"; goal=2.0; else what="10,000 domains"; goal=0.8; fi
    echo "$ADDRESSES addresses in $what: dnsperf median $ref queries/s, checker median $ours addresses/s"
    echo "$ours $ref" | awk -v w="$what" -v g=$goal '{ printf "ratio checker / dnsperf, %s: %.2f (goal >= %s)\n", w, $1 / $2, g }'
done
