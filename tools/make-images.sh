#!/bin/sh
# Makes the README's pictures again, from the program itself: the main window plotting, as
# the scenario runner shows it on a simulated machine, and the Parameters dialog and the
# Statistics box, as the Qt front end draws them offscreen.
#   tools/make-images.sh [BUILD [OUTDIR]]    (defaults: build, docs/images)
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
mkdir -p "${2:-$top/docs/images}"
out=$(cd "${2:-$top/docs/images}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# One busy interface and a quiet one, four graphs; the counters start where a machine that
# has been up for a while would have them.
cat >"$work/machine.ini" <<'INI'
[drivers]
60=sim rx_frames=850 rx_bytes=612000 tx_frames=420 tx_bytes=51000 start_rx_frames=1283411 start_tx_frames=702118 start_rx_bytes=912044571 start_tx_bytes=83422190 start_rx_errors=3
61=sim rx_frames=20 rx_bytes=1500
INI
cat >"$work/trafgram.ini" <<'INI'
[Trafgram]
NbrTrace=4
INI

# The main window: a minute of traffic that swells, bursts and settles.
{
    echo machine
    cat "$work/machine.ini"
    echo end
    echo "file trafgram.ini"
    cat "$work/trafgram.ini"
    echo end
    echo "clock 14:30:00.00"
    echo start
    echo box
    echo "menu 104"
    echo "dialog 1 click"
    # One rate a second: a slow swell with some jitter, and a burst of sending midway.
    awk 'BEGIN {
        seed = 7
        for (t = 0; t < 44; t++) {
            seed = seed * 16807 % 2147483647; j = seed / 2147483647
            rx = 700 + 500 * sin(t / 7) + 250 * j
            tx = 300 + 120 * j + (t >= 22 && t < 31 ? 900 : 0)
            printf "driver 60 rate rx_frames=%d rx_bytes=%d tx_frames=%d tx_bytes=%d\n", \
                rx, rx * (600 + 200 * j), tx, tx * (t >= 22 && t < 31 ? 820 : 120)
            print "run 1000"
        }
    }'
    echo "snapshot $out/main-window.png"
    echo close
} >"$work/main-window.scn"
(cd "$work" && "$build/trafgram-scenario" main-window.scn >"$work/transcript") || {
    cat "$work/transcript" >&2
    exit 1
}
echo "$out/main-window.png"

# The dialogs, on the same machine and settings.
(cd "$work" && QT_QPA_PLATFORM=offscreen "$build/trafgram-screenshots" "$out" 2>"$work/errors") || {
    cat "$work/errors" >&2
    exit 1
}
