#!/bin/bash
# compare.sh  Trafgram beside other graphers of one interface, all at once on the same
# interface and the same traffic: the floor program (sleep to each period, then one
# RTM_GETSTATS for the 64-bit totals: the reading the program itself makes), trafgram's whole
# loop on the headless front end (DosSynchro on and off), nload, bmon, `trafgram-stat
# --watch`, and the Qt program while it waits at its start-up box (not plotting: it should
# not wake at all) and plotting (bench/loop/qt_loop.cpp, DosSynchro on and off, at the
# default RefreshTime 1000 and at RefreshTime 100 beside nload's ten redraws a second; once
# without a refresh in the window, once held).
#
# What a program costs includes what shows it: each copy of a Qt program has an X server of
# its own (Xvfb on a display it finds free, -displayfd), and its CPU counts in the program's
# row; the curses programs run in a terminal (script(1) on a pseudo-terminal), whose CPU
# counts in theirs. A process's CPU time is the sum of its threads' run time from
# /proc/PID/task/*/schedstat (nanoseconds) over the same window. Every row says its time base
# (SamplingTime, RefreshTime, or the grapher's own period) and whether DosSynchro is on.
#
# Each program runs as COPIES processes at once, and all of them together ROUNDS times over,
# each round with fresh processes: on a shared virtual machine one copy of a program can cost
# twice what another does, for the whole of its life, by the CPU it lands on. The table gives
# the median of all the copies of all the rounds, with their range, and each ratio is that
# median against the other program's; the targets also show each round's own ratio.
#
#     bench/compare.sh            (make compare installs what it needs and builds first)
#
# After the table come the targets, each with what this run measured: the Qt program at
# SamplingTime 100 at most 1.6 x the floor with DosSynchro off and 2 x with it on, no
# wake-ups while it waits at its start-up box, and a scroll of the graph (trafgram_bench,
# after the window) at most two plain copies of its bitmap with at most the two bitmaps
# resident.
#
# Environment: BUILD (build folder, default build), IFACE (default lo), SECONDS_EACH (length
# of each round's window, default 20), PERIOD (ms, default 100), COPIES (of each program,
# default 3), ROUNDS (default 3).
set -u
BUILD=${BUILD:-build}
IFACE=${IFACE:-lo}
SECONDS_EACH=${SECONDS_EACH:-20}
PERIOD=${PERIOD:-100}
COPIES=${COPIES:-3}
ROUNDS=${ROUNDS:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/$BUILD
for f in trafgram_floor trafgram_tick_loop trafgram_qt_loop trafgram-stat trafgram; do
    [ -x "$bin/$f" ] || { echo "compare.sh: $bin/$f is missing (make build)"; exit 1; }
done
work=$(mktemp -d)
export TMPDIR=$work # the loop programs make their folders there
. "$here/bench/lib.sh"
pids=() # the traffic and the display, for the whole run
declare -a pid procs helpers
# The programs of a round, and what shows them (an X server, a terminal). The curses programs
# run under script(1), which does not pass the signal on: they are stopped by their own ids.
stop_programs() {
    local p
    for p in "${pid[@]}" "${procs[@]}"; do pkill -P "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
    for p in "${procs[@]}"; do wait "$p" 2>/dev/null; done
    for p in "${helpers[@]}"; do [ "$p" = - ] || kill "$p" 2>/dev/null; done
    for p in "${helpers[@]}"; do [ "$p" = - ] || wait "$p" 2>/dev/null; done
    pid=() ; procs=() ; helpers=()
}
cleanup() {
    stop_programs
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# ... and of all its descendants: a terminal with the shell and the program in it.
tree_cpu_ns() {
    local sum c
    sum=$(cpu_ns "$1")
    for c in $(pgrep -P "$1"); do sum=$((sum + $(tree_cpu_ns "$c"))); done
    echo "$sum"
}
status_field() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/status 2>/dev/null; }

# start NAME BASE SYNCHRO KIND command...: COPIES copies of a program. BASE is its time base
# (the period its CPU is counted per, then what else sets its pace), SYNCHRO on, off or -,
# KIND plain, x (each copy on an X server of its own) or tty (in a terminal).
start() {
    local name=$1 base=$2 synchro=$3 kind=$4 c
    shift 4
    for c in $(seq "$COPIES"); do
        case $kind in
        x)
            start_xvfb
            DISPLAY=:$xvfb_display "$@" >"$work/$name.$c.out" 2>"$work/$name.$c.err" &
            helpers+=("$xvfb_pid")
            ;;
        tty)
            in_terminal "$@" >"$work/$name.$c.out" 2>"$work/$name.$c.err" &
            helpers+=(-)
            ;;
        *)
            "$@" >"$work/$name.$c.out" 2>"$work/$name.$c.err" &
            helpers+=(-)
            ;;
        esac
        procs+=($!) ; names+=("$name") ; bases+=("$base") ; synchros+=("$synchro") ; kinds+=("$kind")
    done
}
# A terminal for the curses programs, its output thrown away.
in_terminal() { TERM=xterm-256color COLUMNS=120 LINES=40 script -qfec "$*" /dev/null; }

# Steady traffic on the interface: 1000 echo requests a second to the loopback address.
if [ "$IFACE" = lo ]; then
    ping -q -i 0.001 -s 1000 127.0.0.1 >/dev/null 2>&1 &
    pids+=($!)
fi

# Each program runs well past the window (starting ~70 processes and reading their counters
# takes seconds of its own); the end of the round stops them all.
run_for=$((SECONDS_EACH + 60))
in_work() { cd "$work" && exec "$@"; }
start_programs() {
    names=() ; bases=() ; synchros=() ; kinds=() ; procs=() ; pid=() ; helpers=()
    local p=$PERIOD q="$bin/trafgram_qt_loop" tl="$bin/trafgram_tick_loop"
    start floor "$p" - plain "$bin/trafgram_floor" --iface "$IFACE" --period "$p" --seconds "$run_for"
    start floor-20ms 20 - plain "$bin/trafgram_floor" --iface "$IFACE" --period 20 --seconds "$run_for"
    start trafgram-headless-synchro "$p/1000" on plain "$tl" --iface "$IFACE" --period "$p" --synchro 1 --seconds "$run_for"
    start trafgram-headless "$p/1000" off plain "$tl" --iface "$IFACE" --period "$p" --synchro 0 --seconds "$run_for"
    start trafgram-headless-20ms "20/1000" on plain "$tl" --iface "$IFACE" --period 20 --synchro 1 --seconds "$run_for"
    start stat-watch "$p" - plain "$bin/trafgram-stat" --watch "$p"
    if command -v nload >/dev/null; then
        start nload "$p" - tty "nload -t $p $IFACE"
    fi
    if command -v bmon >/dev/null; then
        start bmon "$p" - tty "bmon -p $IFACE -r 0.$((p / 100)) -R 0.$((p / 100))"
    fi
    if command -v Xvfb >/dev/null; then
        start trafgram-qt-idle - - x in_work "$bin/trafgram"
        if [ -x "$q" ]; then
            start trafgram-qt-synchro "$p/1000" on x "$q" --iface "$IFACE" --period "$p" --synchro 1 --seconds "$run_for"
            start trafgram-qt "$p/1000" off x "$q" --iface "$IFACE" --period "$p" --synchro 0 --seconds "$run_for"
            # Ten redraws a second, as nload makes them.
            start trafgram-qt-refresh-100 "$p/100" off x "$q" --iface "$IFACE" --period "$p" --synchro 0 --refresh 100 --seconds "$run_for"
            start trafgram-qt-20ms "20/1000" on x "$q" --iface "$IFACE" --period 20 --synchro 1 --seconds "$run_for"
            # What the refresh's paint costs: the same without a refresh in the window.
            start trafgram-qt-no-refresh "$p/-" off x "$q" --iface "$IFACE" --period "$p" --synchro 0 --refresh 30000 --seconds "$run_for"
            # Held (Plot Control / Hold): the timer goes on, its ticks change nothing.
            start trafgram-qt-held "$p/1000" on x "$q" --iface "$IFACE" --period "$p" --synchro 1 --hold 1 --seconds "$run_for"
        fi
    fi
}

# The process that runs in a terminal: the program itself, for its memory and wake-ups.
real_pid() {
    local p=$1 c
    for _ in 1 2 3; do
        c=$(pgrep -P "$p" | head -1)
        [ -n "$c" ] && p=$c
    done
    echo "$p"
}
# What a copy costs, in CPU nanoseconds so far: the program with its X server, or the
# terminal with everything in it.
copy_ns() { # index
    local i=$1
    case ${kinds[$i]} in
    tty) tree_cpu_ns "${procs[$i]}" ;;
    x) echo $(($(cpu_ns "${procs[$i]}") + $(cpu_ns "${helpers[$i]}"))) ;;
    *) cpu_ns "${procs[$i]}" ;;
    esac
}
# One round: every program started afresh, 4 s to settle, then each one's CPU time over the
# same window; a line per copy in $work/all: round, program, period, CPU µs/s, RSS, wake-ups/s,
# time base, DosSynchro.
measure_round() {
    local r=$1 i t1 s1 w0 w1 wall_s
    local -a t0 sw0
    start_programs
    sleep 4
    for i in "${!names[@]}"; do
        pid[$i]=${procs[$i]}
        [ "${kinds[$i]}" = tty ] && pid[$i]=$(real_pid "${procs[$i]}")
        t0[$i]=$(copy_ns "$i")
        sw0[$i]=$(status_field "${pid[$i]}" voluntary_ctxt_switches)
    done
    w0=$(date +%s%N)
    sleep "$SECONDS_EACH"
    w1=$(date +%s%N)
    wall_s=$(awk -v a="$w0" -v b="$w1" 'BEGIN { print (b - a) / 1e9 }')
    for i in "${!names[@]}"; do
        if [ ! -d "/proc/${pid[$i]}" ]; then
            echo "compare.sh: a copy of ${names[$i]} ended before the window of round $r closed; it is left out" >&2
            continue
        fi
        t1=$(copy_ns "$i")
        s1=$(status_field "${pid[$i]}" voluntary_ctxt_switches)
        awk -v r="$r" -v n="${names[$i]}" -v p="${bases[$i]%%/*}" -v a="${t0[$i]}" -v b="$t1" \
            -v base="${bases[$i]}" -v sy="${synchros[$i]}" \
            -v rss="$(status_field "${pid[$i]}" VmRSS)" -v s0="${sw0[$i]:-0}" -v s1="${s1:-0}" \
            -v w="$wall_s" 'BEGIN { printf "%s %s %s %.0f %s %.1f %s %s\n", r, n, p, (b - a) / 1e3 / w, rss == "" ? 0 : rss, (s1 - s0) / w, base, sy }'
    done >>"$work/all"
    stop_programs
}
: >"$work/all"
for r in $(seq "$ROUNDS"); do
    measure_round "$r"
done
echo "interface $IFACE, $ROUNDS rounds of $SECONDS_EACH s side by side, $COPIES copies of each program in each, $(nproc) CPUs, $(uname -r)"
echo "time base: S/R = trafgram's SamplingTime/RefreshTime in ms, else the program's period; the Qt rows include each copy's own X server, nload's and bmon's their terminal's (script(1))"
awk '
# The copies v[1..n] (lines of the input) sorted by CPU: the middle one (the lower of the two
# for an even number), in mid their median CPU, in low and high the cheapest and the dearest.
function middle(n,   k, j, t) {
    for (k = 2; k <= n; k++)                  # insertion sort by CPU
        for (j = k; j > 1 && cpu[v[j - 1]] > cpu[v[j]]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    low = cpu[v[1]]; high = cpu[v[n]]
    mid = n % 2 ? cpu[v[(n + 1) / 2]] : (cpu[v[n / 2]] + cpu[v[n / 2 + 1]]) / 2
    return v[int((n + 1) / 2)]
}
# The median copy of a program in round r, or in all the rounds for r 0 (0 for none); its
# median CPU in mid.
function median_copy(name, r,   n, k) {
    n = 0; split("", v); mid = 0
    for (k = 1; k <= lines; k++)
        if (prog[k] == name && (r == 0 || rnd[k] == r)) v[++n] = k
    return n ? middle(n) : 0
}
# A program against another: the median of all the copies of all the rounds against the
# other one'"'"'s (r 0), or the same within round r.
function ratio(name, other, r,   a) {
    if (!median_copy(name, r)) return "-"
    a = mid
    return median_copy(other, r) && mid > 0 ? sprintf("%.2f", a / mid) : "-"
}
# Each round'"'"'s ratio of a program to another, joined by "/".
function each_round(name, other,   r, x, list) {
    list = ""
    for (r = 1; r <= rounds; r++)
        if ((x = ratio(name, other, r)) != "-") list = list (list == "" ? "" : "/") x
    return list
}
function per(c, p) { return p == "-" ? "-" : sprintf("%.0f", c * p / 1000) }
{
    lines++; rnd[lines] = $1; prog[lines] = $2; cpu[lines] = $4; rss[lines] = $5; sw[lines] = $6
    period[$2] = $3; synchro[$2] = $8
    # The time base: SamplingTime/RefreshTime in ms for trafgram, else the period.
    split($7, tb, "/")
    tbase[$2] = $7 == "-" ? "-" : (2 in tb) ? "S " tb[1] " / R " tb[2] : tb[1] " ms"
    if (!($2 in seen)) { seen[$2] = 1; order[++programs] = $2 }
    if ($1 + 0 > rounds) rounds = $1 + 0
}
END {
    printf "| %-26s | %-16s | %-10s | %11s | %13s | %15s | %9s | %8s | %8s | %8s |\n", "program", "time base", "DosSynchro", "CPU µs/s", "per sample µs", "copies µs", "wakeups/s", "RSS kB", "÷ floor", "÷ nload"
    printf "|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", "----------------------------", "------------------", "------------", "-------------", "---------------", "-----------------", "-----------", "----------", "----------", "----------"
    for (i = 1; i <= programs; i++) {
        n = order[i]; p = period[n]
        k = median_copy(n, 0); c = sprintf("%.0f", mid)
        range = p == "-" ? "-" : per(low, p) "–" per(high, p)
        # Each period compares with the floor at the same period.
        base = p == 20 && ("floor-20ms" in seen) ? "floor-20ms" : "floor"
        f = ratio(n, base, 0)
        l = ("nload" in seen) ? ratio(n, "nload", 0) : "-"
        printf "| %-26s | %-16s | %-10s | %11s | %13s | %15s | %9s | %8s | %8s | %8s |\n", n, tbase[n], synchro[n], c, per(c, p), range, sw[k], rss[k], f, l
        print n, f, sw[k], each_round(n, base) >targets
    }
}' targets="$work/targets" "$work/all"

# The targets (see the top). The scroll is measured once the traffic and the display have stopped.
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
wait 2>/dev/null
pids=()
scroll=$work/scroll.csv
: >"$scroll"
if [ -x "$bin/trafgram_bench" ]; then
    "$bin/trafgram_bench" --benchmark_filter=BM_Scroll --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv >"$scroll" 2>/dev/null
fi
echo
echo "targets"
awk -F '[ ,]' -v scroll="$scroll" -v period="$PERIOD" '
function row(what, value, ok) {
    printf "| %-50s | %-26s | %-7s |\n", what, value, value == "-" ? "-" : ok ? "met" : "not met"
}
# A ratio to the floor, with each round'"'"'s after it.
function shown(n,   r) {
    if (!(n in ratio)) return "-"
    r = each[n]; gsub("/", ", ", r)
    return r == "" ? ratio[n] : ratio[n] " (" r ")"
}
FILENAME != scroll { ratio[$1] = $2; wake[$1] = $3; each[$1] = $4; next }
FNR == 1 { # the header names the columns, the counters among them
    for (i = 1; i <= NF; i++) { name = $i; gsub(/"/, "", name); column[name] = i }
    next
}
$1 ~ /^"BM_Scroll\/[0-9]+_median"$/ {
    size = $1; gsub(/^"BM_Scroll\/|_median"$/, "", size)
    c = $(column["memcpy_per_scroll"]); b = $(column["peak_bitmaps"])
    sizes = sizes (sizes == "" ? "" : ", ") size
    copies = copies (copies == "" ? "" : ", ") sprintf("%.2f", c); if (c > 2) copies_over = 1
    peaks = peaks (peaks == "" ? "" : ", ") sprintf("%.2f", b); if (b > 2) peaks_over = 1
}
END {
    printf "| %-50s | %-26s | %-7s |\n", "target", "measured", "met"
    printf "|%s|%s|%s|\n", "----------------------------------------------------", "----------------------------", "---------"
    q = "trafgram-qt"; qs = "trafgram-qt-synchro"; idle = "trafgram-qt-idle"
    row("Qt, DosSynchro off, " period " ms: ÷ floor at most 1.6", shown(q), ratio[q] + 0 <= 1.6)
    row("Qt, DosSynchro on, " period " ms: ÷ floor at most 2", shown(qs), ratio[qs] + 0 <= 2)
    row("Qt at its start-up box: wake-ups/s 0", idle in wake ? wake[idle] : "-", wake[idle] + 0 == 0)
    at = sizes == "" ? "scroll (trafgram_bench not built)" : "scroll, SizeX " sizes
    row(at ": ÷ memcpy at most 2", sizes == "" ? "-" : copies, !copies_over)
    row(at ": peak at most 2 bitmaps", sizes == "" ? "-" : peaks, !peaks_over)
}' "$work/targets" "$scroll"
