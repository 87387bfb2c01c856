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
# Then one more row, at SamplingTime 1000 on the clock time base, under traffic held between
# 3 GB/s and the 4.29 GB/s at which the 32-bit byte counter would wrap more than once a
# period: the counter falls at most readings, from either half, and every fall is a wrap.
# Beside the errors it checks the plotted total (each rate times the time it stood for)
# against the kernel's, and fails when they differ by more than 1 %.
#
# Environment: BUILD (default build), SECONDS_EACH (default 20), PERIOD (ms, default 100),
# LONG_SECONDS (the last row's, default 31), LONG_RATE (its iperf3 rate per stream, default
# 14.4G: 3.6 GB/s of payload for the two).
set -u
BUILD=${BUILD:-build}
SECONDS_EACH=${SECONDS_EACH:-20}
PERIOD=${PERIOD:-100}
LONG_SECONDS=${LONG_SECONDS:-31}
LONG_RATE=${LONG_RATE:-14.4G}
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

# traffic SECONDS [RATE]: two iperf3 TCP streams from a to b for SECONDS, at RATE each (none:
# as fast as they go), running in the background.
traffic() {
    ip netns exec "$b" iperf3 -s -1 -D -p 5201 >/dev/null 2>&1
    ip netns exec "$b" iperf3 -s -1 -D -p 5202 >/dev/null 2>&1
    sleep 0.5
    local rate=()
    [ -n "${2:-}" ] && rate=(-b "$2")
    ip netns exec "$a" iperf3 -c 10.201.0.2 -p 5201 -t "$1" "${rate[@]}" >"$work/iperf1" 2>&1 &
    ip netns exec "$a" iperf3 -c 10.201.0.2 -p 5202 -t "$1" "${rate[@]}" >"$work/iperf2" 2>&1 &
    sleep 1
}
stop_traffic() {
    ip netns pids "$a" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns pids "$b" 2>/dev/null | xargs -r kill 2>/dev/null
    wait 2>/dev/null
}

traffic $((SECONDS_EACH + 8))
ip netns exec "$b" "$loop" --iface vb --period "$PERIOD" --synchro 1 --seconds "$SECONDS_EACH" --rates "$work/clock" >/dev/null &
clock_loop=$!
ip netns exec "$b" "$loop" --iface vb --period "$PERIOD" --synchro 0 --seconds "$SECONDS_EACH" --rates "$work/nominal" >/dev/null &
wait "$clock_loop" $!
stop_traffic

traffic $((LONG_SECONDS + 8)) "$LONG_RATE"
ip netns exec "$b" "$loop" --iface vb --period 1000 --synchro 1 --seconds "$LONG_SECONDS" --rates "$work/long" >/dev/null
stop_traffic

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
report "clock, SamplingTime 1000" "$work/long"

# The plotted total from the 2nd rate on, each rate standing for the host's time since the
# reading before it, against the kernel's bytes over the same readings.
awk '
    NR == 2 { t0 = $1; k0 = $2 }
    NR > 2 { plotted += $3 * ($1 - prev_t) / 1000; n++; if ($3 == 0 && $2 > prev_k) zeros++ }
    { prev_t = $1; prev_k = $2; k = $2 }
    END {
        if (n == 0) { print "SamplingTime 1000: no samples"; exit 1 }
        kernel = k - k0; mean = kernel / (prev_t - t0) * 1000 / 1e9
        d = (plotted - kernel) / kernel * 100
        printf "SamplingTime 1000: plotted total %.3f GB, the kernel'"'"'s %.3f GB (%+.3f %%), %d of %d rates 0, %.2f GB/s\n", plotted / 1e9, kernel / 1e9, d, zeros, n, mean
        if (mean < 3) { print "SamplingTime 1000: below 3 GB/s, the row shows nothing (LONG_RATE?)"; exit 1 }
        if (mean * 1e9 >= 4294967296) { print "SamplingTime 1000: at or above 2^32 bytes a second the counter wraps more than once a period (LONG_RATE?)"; exit 1 }
        if (d < -1 || d > 1) { print "SamplingTime 1000: the totals differ by more than 1 %"; exit 1 }
    }' "$work/long"
