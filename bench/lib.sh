# lib.sh  What the bench scripts share; sourced, with $work their scratch folder and $bin
# their build folder.

# CPU nanoseconds of all the threads of a process (a thread may end while it is read).
cpu_ns() {
    local sum=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        { read -r ns _ <"$t"; } 2>/dev/null && sum=$((sum + ns))
    done
    echo "$sum"
}

# An X server of its own on a display that is free: Xvfb picks it and tells it on a pipe.
# With a CPU, the server is pinned there. Sets xvfb_pid and xvfb_display.
start_xvfb() { # [CPU]
    local fifo=$work/displayfd.$RANDOM
    mkfifo "$fifo"
    if [ -n "${1:-}" ]; then
        taskset -c "$1" Xvfb -displayfd 3 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    else
        Xvfb -displayfd 3 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    fi
    xvfb_pid=$!
    read -r -t 10 xvfb_display <"$fifo"
    rm -f "$fifo"
}

# The words of a command line in `words`, its program (the first word that is not VAR=value)
# taken from the build folder when named without a slash; its index in `w`.
words_of() {
    read -ra words <<<"$1"
    for ((w = 0; w < ${#words[@]}; w++)); do
        case ${words[$w]} in *=*) ;; *) break ;; esac
    done
    case ${words[$w]} in */*) ;; *) words[$w]=$bin/${words[$w]} ;; esac
}

# The --period of a command line, 100 without one.
period_of() {
    local p=100 prev=
    for w in $1; do
        [ "$prev" = --period ] && p=$w
        prev=$w
    done
    echo "$p"
}
