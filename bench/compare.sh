#!/bin/bash
# compare.sh  Trafgram beside other graphers of one interface, all at once on the same
# interface and the same traffic: the floor program (sleep to each period, one RTM_GETLINK),
# trafgram's whole loop on the headless front end (DosSynchro on and off), nload, bmon,
# `pktstat --watch`, and the Qt program under Xvfb while it waits at its start-up box (not
# plotting: it should not wake at all) and plotting (bench/loop/qt_loop.cpp, DosSynchro on and
# off; once without a refresh in the window, once held). Each process's CPU time is the sum of
# its threads' run time from /proc/PID/task/*/schedstat (nanoseconds) over the same window.
# Each program runs as COPIES processes at once and the table gives the median copy, with the
# range of the copies: on a shared virtual machine one copy of a program can cost twice what
# another does, for the whole run, by the CPU it runs on.
#
#     bench/compare.sh            (make compare installs what it needs and builds first)
#
# After the table come the targets, each with what this run measured: the Qt program at most
# 1.5 × the floor with DosSynchro off and 2 × with it on, no wake-ups while it waits at its
# start-up box, and a scroll of the graph (trafgram_bench, after the window) at most two
# plain copies of its bitmap with at most the two bitmaps resident.
#
# Environment: BUILD (build folder, default build), IFACE (default lo), SECONDS_EACH (length
# of the window, default 20), PERIOD (ms, default 100), COPIES (of each program, default 3).
set -u
BUILD=${BUILD:-build}
IFACE=${IFACE:-lo}
SECONDS_EACH=${SECONDS_EACH:-20}
PERIOD=${PERIOD:-100}
COPIES=${COPIES:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/$BUILD
for f in trafgram_floor trafgram_tick_loop trafgram_qt_loop pktstat trafgram; do
    [ -x "$bin/$f" ] || { echo "compare.sh: $bin/$f is missing (make build)"; exit 1; }
done
work=$(mktemp -d)
export TMPDIR=$work # the loop programs make their folders there
pids=()
declare -a pid
stop_all() {
    # The curses programs run under script(1), which does not pass the signal on: they are
    # stopped by their own process ids.
    for p in "${pid[@]}" "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
}
cleanup() {
    stop_all
    rm -rf "$work"
}
trap cleanup EXIT

# CPU nanoseconds of all the threads of a process.
cpu_ns() {
    local sum=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        { read -r ns _ <"$t"; } 2>/dev/null && sum=$((sum + ns)) # a thread may have ended
    done
    echo "$sum"
}
status_field() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/status 2>/dev/null; }

names=() ; periods=() ; procs=()
start() { # name period command...
    local name=$1 period=$2 c
    shift 2
    for c in $(seq "$COPIES"); do
        "$@" >"$work/$name.$c.out" 2>"$work/$name.$c.err" &
        pids+=($!)
        names+=("$name") ; periods+=("$period") ; procs+=($!)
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
# takes seconds of its own); the clean-up at the end stops them all.
run_for=$((SECONDS_EACH + 60))
start floor "$PERIOD" "$bin/trafgram_floor" --iface "$IFACE" --period "$PERIOD" --seconds "$run_for"
start floor-20ms 20 "$bin/trafgram_floor" --iface "$IFACE" --period 20 --seconds "$run_for"
start trafgram-headless-synchro "$PERIOD" "$bin/trafgram_tick_loop" --iface "$IFACE" --period "$PERIOD" --synchro 1 --seconds "$run_for"
start trafgram-headless "$PERIOD" "$bin/trafgram_tick_loop" --iface "$IFACE" --period "$PERIOD" --synchro 0 --seconds "$run_for"
start trafgram-headless-20ms 20 "$bin/trafgram_tick_loop" --iface "$IFACE" --period 20 --synchro 1 --seconds "$run_for"
start pktstat-watch "$PERIOD" "$bin/pktstat" --watch "$PERIOD"
if command -v nload >/dev/null; then
    start nload "$PERIOD" in_terminal "nload -t $PERIOD $IFACE"
fi
if command -v bmon >/dev/null; then
    start bmon "$PERIOD" in_terminal "bmon -p $IFACE -r 0.$((PERIOD / 100)) -R 0.$((PERIOD / 100))"
fi
if command -v Xvfb >/dev/null; then
    Xvfb :97 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    in_work() { cd "$work" && exec "$@"; }
    DISPLAY=:97 start trafgram-qt-idle - in_work "$bin/trafgram"
    if [ -x "$bin/trafgram_qt_loop" ]; then
        DISPLAY=:97 start trafgram-qt-synchro "$PERIOD" "$bin/trafgram_qt_loop" --iface "$IFACE" --period "$PERIOD" --synchro 1 --seconds "$run_for"
        DISPLAY=:97 start trafgram-qt "$PERIOD" "$bin/trafgram_qt_loop" --iface "$IFACE" --period "$PERIOD" --synchro 0 --seconds "$run_for"
        DISPLAY=:97 start trafgram-qt-20ms 20 "$bin/trafgram_qt_loop" --iface "$IFACE" --period 20 --synchro 1 --seconds "$run_for"
        # What the refresh's paint costs: the same without a refresh in the window.
        DISPLAY=:97 start trafgram-qt-no-refresh "$PERIOD" "$bin/trafgram_qt_loop" --iface "$IFACE" --period "$PERIOD" --synchro 0 --refresh 30000 --seconds "$run_for"
        # Held (Plot Control / Hold): the timer goes on, its ticks change nothing.
        DISPLAY=:97 start trafgram-qt-held "$PERIOD" "$bin/trafgram_qt_loop" --iface "$IFACE" --period "$PERIOD" --synchro 1 --hold 1 --seconds "$run_for"
    fi
fi

# The processes that run through a terminal: the program itself, not the terminal.
real_pid() {
    local p=$1 c
    for _ in 1 2 3; do
        c=$(pgrep -P "$p" | head -1)
        [ -n "$c" ] && p=$c
    done
    echo "$p"
}
sleep 4
declare -a t0 sw0
for i in "${!names[@]}"; do
    pid[$i]=${procs[$i]}
    case ${names[$i]} in nload | bmon) pid[$i]=$(real_pid "${procs[$i]}") ;; esac
    t0[$i]=$(cpu_ns "${pid[$i]}")
    sw0[$i]=$(status_field "${pid[$i]}" voluntary_ctxt_switches)
done
w0=$(date +%s%N)
sleep "$SECONDS_EACH"
w1=$(date +%s%N)
wall_s=$(awk -v a="$w0" -v b="$w1" 'BEGIN { print (b - a) / 1e9 }')

declare -a cpu rss sw gone
for i in "${!names[@]}"; do
    if [ ! -d "/proc/${pid[$i]}" ]; then
        echo "compare.sh: a copy of ${names[$i]} ended before the window closed; it is left out" >&2
        gone[$i]=1
        continue
    fi
    t1=$(cpu_ns "${pid[$i]}")
    cpu[$i]=$(awk -v a="${t0[$i]}" -v b="$t1" -v w="$wall_s" 'BEGIN { printf "%.0f", (b - a) / 1e3 / w }')
    rss[$i]=$(status_field "${pid[$i]}" VmRSS)
    s1=$(status_field "${pid[$i]}" voluntary_ctxt_switches)
    sw[$i]=$(awk -v a="${sw0[$i]:-0}" -v b="${s1:-0}" -v w="$wall_s" 'BEGIN { printf "%.1f", (b - a) / w }')
done
# One line per program: the median copy, and the range of the copies per sample.
for i in "${!names[@]}"; do
    [ -n "${gone[$i]:-}" ] && continue
    echo "${names[$i]} ${periods[$i]} ${cpu[$i]} ${rss[$i]:-0} ${sw[$i]}"
done >"$work/all"
echo "interface $IFACE, ${wall_s} s side by side, $COPIES copies of each program, $(nproc) CPUs, $(uname -r)"
awk -v copies="$COPIES" '
function median(name,   n, k, j, t, v) {
    n = count[name]
    for (k = 1; k <= n; k++) v[k] = k
    for (k = 2; k <= n; k++)                  # insertion sort of the copies by CPU
        for (j = k; j > 1 && cpu[name, v[j - 1]] > cpu[name, v[j]]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    lo[name] = cpu[name, v[1]]; hi[name] = cpu[name, v[n]]
    return v[int((n + 1) / 2)]
}
function per(c, p) { return p == "-" ? "-" : sprintf("%.0f", c * p / 1000) }
function ratio(c, f) { return f > 0 ? sprintf("%.2f", c / f) : "-" }
{
    if (!($1 in count)) order[++programs] = $1
    k = ++count[$1]
    period[$1] = $2; cpu[$1, k] = $3; rss[$1, k] = $4; sw[$1, k] = $5
}
END {
    for (i = 1; i <= programs; i++) { n = order[i]; m[n] = median(n) }
    printf "| %-26s | %6s | %11s | %13s | %15s | %9s | %8s | %8s | %8s |\n", "program", "period", "CPU µs/s", "per sample µs", "copies µs", "wakeups/s", "RSS kB", "÷ floor", "÷ nload"
    printf "|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", "----------------------------", "--------", "-------------", "---------------", "-----------------", "-----------", "----------", "----------", "----------"
    for (i = 1; i <= programs; i++) {
        n = order[i]; c = cpu[n, m[n]]; p = period[n]
        # Each period compares with the floor at the same period.
        f = p == 20 && ("floor-20ms" in m) ? cpu["floor-20ms", m["floor-20ms"]] : cpu["floor", m["floor"]]
        l = ("nload" in m) ? cpu["nload", m["nload"]] : 0
        range = p == "-" ? "-" : per(lo[n], p) "–" per(hi[n], p)
        printf "| %-26s | %6s | %11s | %13s | %15s | %9s | %8s | %8s | %8s |\n", n, p, c, per(c, p), range, sw[n, m[n]], rss[n, m[n]], ratio(c, f), ratio(c, l)
        print n, ratio(c, f), sw[n, m[n]] >targets
    }
}' targets="$work/targets" "$work/all"

# The targets (see the top). The scroll is measured once the other programs have stopped.
stop_all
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
    printf "| %-50s | %-18s | %-7s |\n", what, value, value == "-" ? "-" : ok ? "met" : "not met"
}
FILENAME != scroll { ratio[$1] = $2; wake[$1] = $3; next }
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
    printf "| %-50s | %-18s | %-7s |\n", "target", "measured", "met"
    printf "|%s|%s|%s|\n", "----------------------------------------------------", "--------------------", "---------"
    q = "trafgram-qt"; qs = "trafgram-qt-synchro"; idle = "trafgram-qt-idle"
    row("Qt, DosSynchro off, " period " ms: ÷ floor at most 1.5", q in ratio ? ratio[q] : "-", ratio[q] + 0 <= 1.5)
    row("Qt, DosSynchro on, " period " ms: ÷ floor at most 2", qs in ratio ? ratio[qs] : "-", ratio[qs] + 0 <= 2)
    row("Qt at its start-up box: wake-ups/s 0", idle in wake ? wake[idle] : "-", wake[idle] + 0 == 0)
    at = sizes == "" ? "scroll (trafgram_bench not built)" : "scroll, SizeX " sizes
    row(at ": ÷ memcpy at most 2", sizes == "" ? "-" : copies, !copies_over)
    row(at ": peak at most 2 bitmaps", sizes == "" ? "-" : peaks, !peaks_over)
}' "$work/targets" "$scroll"
