#!/bin/bash
# accuracy.sh  The per-second rates trafgram plots against the kernel's 64-bit counters, under
# steady TCP traffic (iperf3) on a veth pair between two network namespaces that the script
# makes and removes. Two copies of the program's whole loop (trafgram_tick_loop) read the
# receiving end at the same time, one on each time base: the DOS clock (DosSynchro 1) and the
# nominal sampling time (DosSynchro 0). After each sample the loop reads the kernel's 64-bit
# received bytes itself; the reference rate of a sample is their difference over the host's
# time between the two readings. Prints median, 95th percentile and maximum of the relative
# error for each time base. Needs root (namespaces) and iperf3.
#
# Environment: BUILD (default build), SECONDS_EACH (default 20), PERIOD (ms, default 100).
set -u
BUILD=${BUILD:-build}
SECONDS_EACH=${SECONDS_EACH:-20}
PERIOD=${PERIOD:-100}
here=$(cd "$(dirname "$0")/.." && pwd)
loop=$here/$BUILD/trafgram_tick_loop
[ -x "$loop" ] || { echo "accuracy.sh: $loop is missing (make build)"; exit 1; }
command -v iperf3 >/dev/null || { echo "accuracy.sh: iperf3 is missing (make deps-compare)"; exit 1; }
a=tg-acc-a-$$ b=tg-acc-b-$$
work=$(mktemp -d)
export TMPDIR=$work # the loop programs make their folders there
cleanup() {
    ip netns pids "$a" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns pids "$b" 2>/dev/null | xargs -r kill 2>/dev/null
    sleep 0.5
    ip netns del "$a" 2>/dev/null
    ip netns del "$b" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$a" && ip netns add "$b" || { echo "accuracy.sh: cannot make network namespaces (root?)"; exit 1; }
ip -n "$a" link add va type veth peer name vb netns "$b"
ip -n "$a" addr add 10.201.0.1/24 dev va
ip -n "$b" addr add 10.201.0.2/24 dev vb
ip -n "$a" link set va up
ip -n "$b" link set vb up
ip -n "$a" link set lo up
ip -n "$b" link set lo up

ip netns exec "$b" iperf3 -s -1 -D -p 5201 >/dev/null 2>&1
ip netns exec "$b" iperf3 -s -1 -D -p 5202 >/dev/null 2>&1
sleep 0.5
total=$((SECONDS_EACH + 8))
ip netns exec "$a" iperf3 -c 10.201.0.2 -p 5201 -t "$total" >"$work/iperf1" 2>&1 &
ip netns exec "$a" iperf3 -c 10.201.0.2 -p 5202 -t "$total" >"$work/iperf2" 2>&1 &
sleep 1
ip netns exec "$b" "$loop" --iface vb --period "$PERIOD" --synchro 1 --seconds "$SECONDS_EACH" --rates "$work/clock" >/dev/null &
ip netns exec "$b" "$loop" --iface vb --period "$PERIOD" --synchro 0 --seconds "$SECONDS_EACH" --rates "$work/nominal" >/dev/null &
wait %3 %4

report() { # name file
    awk -v name="$1" '
        NR > 2 && prev_t {
            dt = $1 - prev_t; dk = $2 - prev_k
            if (dt > 0 && dk > 0) {
                ref = dk / dt * 1000
                e = ($3 - ref) / ref; if (e < 0) e = -e
                errs[n++] = e * 100; sum += ref
            }
        }
        { prev_t = $1; prev_k = $2 }
        END {
            if (n == 0) { printf "| %-24s | no samples |\n", name; exit }
            # sort
            for (i = 1; i < n; i++) { v = errs[i]; for (j = i - 1; j >= 0 && errs[j] > v; j--) errs[j + 1] = errs[j]; errs[j + 1] = v }
            p95 = errs[int(0.95 * (n - 1))]
            printf "| %-24s | %7d | %10.2f | %8.3f %% | %8.3f %% | %8.3f %% |\n", name, n, sum / n / 1e9, errs[int((n - 1) / 2)], p95, errs[n - 1]
        }' "$2"
}
echo "veth pair between two namespaces, iperf3 TCP (two streams), ${SECONDS_EACH} s, period ${PERIOD} ms"
printf "| %-24s | %7s | %10s | %10s | %10s | %10s |\n" "time base" samples "mean GB/s" median p95 max
printf "|%s|%s|%s|%s|%s|%s|\n" "--------------------------" "---------" "------------" "------------" "------------" "------------"
report "clock (DosSynchro 1)" "$work/clock"
report "nominal (DosSynchro 0)" "$work/nominal"
