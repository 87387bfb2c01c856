#!/bin/bash
# compare.sh  Trafgram beside other graphers of one interface, all at once on the same
# interface and the same traffic: the floor program (sleep to each period, one RTM_GETLINK),
# trafgram's whole loop on the headless front end (DosSynchro on and off), nload, bmon,
# `pktstat --watch`, and the Qt program under Xvfb while it waits at its start-up box (not
# plotting: it should not wake at all) and plotting (bench/loop/qt_loop.cpp, DosSynchro on and
# off; once without a refresh in the window, once held). Each process's CPU time is the sum of
# its threads' run time from /proc/PID/task/*/schedstat (nanoseconds) over the same window.
#
#     bench/compare.sh            (make compare installs what it needs and builds first)
#
# Environment: BUILD (build folder, default build), IFACE (default lo), SECONDS_EACH (length
# of the window, default 20), PERIOD (ms, default 100).
set -u
BUILD=${BUILD:-build}
IFACE=${IFACE:-lo}
SECONDS_EACH=${SECONDS_EACH:-20}
PERIOD=${PERIOD:-100}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/$BUILD
for f in trafgram_floor trafgram_tick_loop trafgram_qt_loop pktstat trafgram; do
    [ -x "$bin/$f" ] || { echo "compare.sh: $bin/$f is missing (make build)"; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# CPU nanoseconds of all the threads of a process.
cpu_ns() {
    local sum=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        read -r ns _ <"$t" 2>/dev/null && sum=$((sum + ns))
    done
    echo "$sum"
}
status_field() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/status 2>/dev/null; }

names=() ; periods=() ; procs=()
start() { # name period command...
    local name=$1 period=$2
    shift 2
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    names+=("$name") ; periods+=("$period") ; procs+=($!)
}
# A terminal for the curses programs, its output thrown away.
in_terminal() { TERM=xterm-256color COLUMNS=120 LINES=40 script -qfec "$*" /dev/null; }

# Steady traffic on the interface: 1000 echo requests a second to the loopback address.
if [ "$IFACE" = lo ]; then
    ping -q -i 0.001 -s 1000 127.0.0.1 >/dev/null 2>&1 &
    pids+=($!)
fi

run_for=$((SECONDS_EACH + 6))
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
    (cd "$work" && DISPLAY=:97 exec "$bin/trafgram") >"$work/qt.out" 2>&1 &
    pids+=($!)
    names+=("trafgram-qt-idle") ; periods+=("-") ; procs+=($!)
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
declare -a t0 sw0 pid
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

declare -a cpu rss sw
for i in "${!names[@]}"; do
    t1=$(cpu_ns "${pid[$i]}")
    cpu[$i]=$(awk -v a="${t0[$i]}" -v b="$t1" -v w="$wall_s" 'BEGIN { printf "%.0f", (b - a) / 1e3 / w }')
    rss[$i]=$(status_field "${pid[$i]}" VmRSS)
    s1=$(status_field "${pid[$i]}" voluntary_ctxt_switches)
    sw[$i]=$(awk -v a="${sw0[$i]:-0}" -v b="${s1:-0}" -v w="$wall_s" 'BEGIN { printf "%.1f", (b - a) / w }')
done
floor_cpu=${cpu[0]}
nload_cpu=
for i in "${!names[@]}"; do [ "${names[$i]}" = nload ] && nload_cpu=${cpu[$i]}; done

echo "interface $IFACE, ${wall_s} s side by side, $(nproc) CPUs, $(uname -r)"
printf "| %-26s | %6s | %11s | %13s | %9s | %8s | %8s | %8s |\n" program period "CPU µs/s" "per sample µs" "wakeups/s" "RSS kB" "÷ floor" "÷ nload"
printf "|%s|%s|%s|%s|%s|%s|%s|%s|\n" "----------------------------" "--------" "-------------" "---------------" "-----------" "----------" "----------" "----------"
for i in "${!names[@]}"; do
    p=${periods[$i]}
    if [ "$p" = - ]; then per=-; else per=$(awk -v c="${cpu[$i]}" -v p="$p" 'BEGIN { printf "%.0f", c * p / 1000 }'); fi
    # Each period compares with the floor at the same period.
    f=$floor_cpu
    [ "$p" = 20 ] && for j in "${!names[@]}"; do [ "${names[$j]}" = floor-20ms ] && f=${cpu[$j]}; done
    rf=$(awk -v c="${cpu[$i]}" -v f="$f" 'BEGIN { if (f > 0) printf "%.2f", c / f; else print "-" }')
    rn=$(awk -v c="${cpu[$i]}" -v n="${nload_cpu:-0}" 'BEGIN { if (n > 0) printf "%.2f", c / n; else print "-" }')
    printf "| %-26s | %6s | %11s | %13s | %9s | %8s | %8s | %8s |\n" "${names[$i]}" "$p" "${cpu[$i]}" "$per" "${sw[$i]}" "${rss[$i]:-?}" "$rf" "$rn"
done
