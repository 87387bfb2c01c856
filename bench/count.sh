#!/bin/bash
# count.sh  What one sample of a loop program does, counted rather than timed: the system
# calls of all its threads per sample, by name (strace -f -c attached for a window after the
# start-up), and, with heaptrack installed, the heap allocations per sample (two runs of
# different lengths: the difference is what the extra samples allocated).
#
#     bench/count.sh "trafgram_floor" "trafgram_tick_loop --synchro 0" "trafgram_qt_loop --synchro 0"
#
# Each argument is one command line as for paired.sh (VAR=value words first; a program named
# without a slash is taken from the build folder). Environment: BUILD (default build),
# SECONDS_EACH (the window, default 10). The Qt loop gets an Xvfb when DISPLAY is not set.
set -u
BUILD=${BUILD:-build}
SECONDS_EACH=${SECONDS_EACH:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/$BUILD
[ $# -ge 1 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
command -v strace >/dev/null || { echo "count.sh: strace is needed (make deps-compare)" >&2; exit 1; }
work=$(mktemp -d)
export TMPDIR=$work
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$here/bench/lib.sh"
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    start_xvfb
    pids+=("$xvfb_pid")
    export DISPLAY=:$xvfb_display
fi
ping -q -i 0.001 -s 1000 127.0.0.1 >/dev/null 2>&1 &
pids+=($!)

for c in "$@"; do
    words_of "$c"
    samples=$((SECONDS_EACH * 1000 / $(period_of "$c")))
    env "${words[@]}" --seconds $((SECONDS_EACH + 10)) >/dev/null 2>&1 &
    p=$!
    sleep 5
    timeout -s INT "$SECONDS_EACH" strace -f -c -p "$p" -o "$work/calls" 2>/dev/null
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
    echo "== $c: system calls per sample over $samples samples"
    awk -v n="$samples" '$1 ~ /^[0-9.]+$/ && $NF != "total" { printf "   %-18s %8.2f\n", $NF, $4 / n }' "$work/calls"
    if command -v heaptrack >/dev/null && command -v heaptrack_print >/dev/null; then
        a=() # allocations of the 5 s and the 15 s run
        for s in 5 15; do
            heaptrack -o "$work/heap.$s" "${words[@]}" --seconds "$s" >/dev/null 2>&1
            a+=("$(heaptrack_print "$work/heap.$s".* 2>/dev/null | sed -n 's/^calls to allocation functions: \([0-9]*\).*/\1/p')")
        done
        echo "   heap allocations per sample: $(awk -v a="${a[0]}" -v b="${a[1]}" -v n=$((10000 / $(period_of "$c"))) 'BEGIN { printf "%.2f (%d in a 5 s run, %d in a 15 s run)", (b - a) / n, a, b }')"
    fi
done
