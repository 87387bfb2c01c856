#!/bin/bash
# paired.sh  Two or more loop programs side by side, for judging a change: one copy of each
# program pinned on every CPU but the first (which runs the traffic), so that each program's
# cost on a CPU is compared with the first program's cost on the same CPU. A copy's cost is
# set for the whole run by the CPU it runs on and by where its memory lies; beside the first
# program on the same CPU, most of that drops out of the ratio.
#
#     bench/paired.sh "trafgram_floor --period 100" "trafgram_qt_loop --period 100 --synchro 0" ...
#
# Each argument is one command line, run through env(1), so it may begin with VAR=value words;
# a program named without a slash is taken from the build folder. The order in which the
# copies start turns by one from CPU to CPU, so that no program always wakes first. Prints, per
# program, the median over the CPUs of its CPU time per sample (the sum of its threads' run
# time from /proc/PID/task/*/schedstat) and the median and quartiles over the CPUs of its ratio
# to the first program. Within one run here, two copies of one program came out within about
# 0.05 of each other (median ratio; the quartiles are wider). From run to run the ratios still
# move with the machine's state, so compare two builds in the same run.
#
# Environment: BUILD (build folder, default build), SECONDS_EACH (length of the window, default
# 20), CPUS (default every CPU but CPU 0), OWN_X (1: every copy gets an Xvfb of its own, pinned
# on its CPU, whose CPU time counts in the copy's, as compare.sh counts a Qt program's). Steady
# traffic runs on the loopback interface. Without OWN_X the Qt loops share one Xvfb, not
# counted, when DISPLAY is not set. `make bench-build` builds the programs; `make compare`
# also installs ping and Xvfb.
set -u
BUILD=${BUILD:-build}
SECONDS_EACH=${SECONDS_EACH:-20}
OWN_X=${OWN_X:-0}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/$BUILD
[ $# -ge 2 ] || { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
CPUS=${CPUS:-$(seq 1 $(($(nproc) - 1)))}
work=$(mktemp -d)
export TMPDIR=$work # the loop programs make their folders there
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$here/bench/lib.sh"

if [ "$OWN_X" = 0 ] && [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    start_xvfb
    pids+=("$xvfb_pid")
    export DISPLAY=:$xvfb_display
fi
taskset -c 0 ping -q -i 0.001 -s 1000 127.0.0.1 >/dev/null 2>&1 &
pids+=($!)

# A copy's CPU time with its own X server's.
copy_ns() { # index
    local x=${xs[$1]}
    if [ "$x" = - ]; then cpu_ns "${procs[$1]}"; else echo $(($(cpu_ns "${procs[$1]}") + $(cpu_ns "$x"))); fi
}
n=$#
commands=("$@")
declare -a procs prog on xs
k=0
turn=0
# The copies started first run longer, by the time it takes to start the rest (a second for
# each 25 copies, or for each 5 with their X servers).
per_second=25
[ "$OWN_X" = 1 ] && per_second=5
late=$(($(echo $CPUS | wc -w) * n / per_second + 1))
for c in $CPUS; do
    for ((s = 0; s < n; s++)); do
        j=$(((s + turn) % n))
        words_of "${commands[$j]}"
        xs[$k]=-
        if [ "$OWN_X" = 1 ]; then
            start_xvfb "$c"
            pids+=("$xvfb_pid")
            xs[$k]=$xvfb_pid
            words=("DISPLAY=:$xvfb_display" "${words[@]}")
        fi
        taskset -c "$c" env "${words[@]}" --seconds $((SECONDS_EACH + 10 + late)) >"$work/out.$k" 2>&1 &
        pids+=($!)
        procs[$k]=$! prog[$k]=$j on[$k]=$c
        k=$((k + 1))
        sleep 0.037 # apart on the CPU
    done
    turn=$((turn + 1))
done
sleep 5
declare -a t0
for i in "${!procs[@]}"; do t0[$i]=$(copy_ns "$i"); done
sleep "$SECONDS_EACH"
for i in "${!procs[@]}"; do
    if [ ! -d "/proc/${procs[$i]}" ]; then
        echo "paired.sh: a copy of \"${commands[${prog[$i]}]}\" ended early: $(tail -1 "$work/out.$i")" >&2
        continue
    fi
    t1=$(copy_ns "$i")
    p=$(period_of "${commands[${prog[$i]}]}")
    echo "${prog[$i]} ${on[$i]} $(awk -v a="${t0[$i]}" -v b="$t1" -v w="$SECONDS_EACH" -v p="$p" 'BEGIN { printf "%.2f", (b - a) / 1e3 / (w * 1000 / p) }')"
done >"$work/all"

echo "$SECONDS_EACH s side by side, one copy of each program on each of CPUs $(echo $CPUS | tr ' ' ','), $(uname -r)$([ "$OWN_X" = 1 ] && echo ", each copy with its own X server counted")"
for j in "${!commands[@]}"; do echo "$j ${commands[$j]}"; done >"$work/names"
awk '
function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
function at(a, n, f,   p, i) { p = f * (n - 1) + 1; i = int(p); return i < n ? a[i] + (p - i) * (a[i + 1] - a[i]) : a[n] }
FILENAME ~ /names$/ { j = $1; $1 = ""; name[j] = substr($0, 2); programs = j + 1; next }
{ cost[$1, $2] = $3; cpus[$2] = 1 }
END {
    printf "| %-60s | %13s | %12s | %11s |\n", "program", "per sample µs", "÷ first", "quartiles"
    printf "|%s|%s|%s|%s|\n", "--------------------------------------------------------------", "---------------", "--------------", "-------------"
    for (j = 0; j < programs; j++) {
        n = 0; r = 0
        for (c in cpus) {
            if (!((j, c) in cost)) continue
            v[++n] = cost[j, c]
            if ((0, c) in cost && cost[0, c] > 0) q[++r] = cost[j, c] / cost[0, c]
        }
        if (n == 0) { printf "| %-60s | %13s | %12s | %11s |\n", name[j], "-", "-", "-"; continue }
        sort(v, n); sort(q, r)
        printf "| %-60s | %13.1f | %12.2f | %5.2f–%-5.2f |\n", name[j], at(v, n, 0.5), at(q, r, 0.5), at(q, r, 0.25), at(q, r, 0.75)
    }
}' "$work/names" "$work/all"
