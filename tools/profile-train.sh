#!/bin/bash
# profile-train.sh  Counts what the plotting program runs, for the build to lay its code out by:
# builds the loop programs with counters in build-profile/, runs each for a few seconds on the
# loopback interface (the headless loop, then the Qt loop on a display of its own or offscreen,
# DosSynchro off and on), and leaves the counts in the folder given. When a step fails, the
# folder is left empty and the build goes on without counts.
#
#     tools/profile-train.sh COUNTS_FOLDER [JOBS]
set -u
counts=${1:?usage: profile-train.sh COUNTS_FOLDER [JOBS]}
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-profile
mkdir -p "$counts"
counts=$(cd "$counts" && pwd)
work=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
give_up() {
    echo "profile-train.sh: $1; building without counts" >&2
    find "$counts" -name '*.gcda' -delete
    exit 0
}

echo "profile-train.sh: building the loop programs with counters in $build"
# shellcheck disable=SC2086 # CMAKE_FLAGS: the build's own options, word by word
cmake -S "$here" -B "$build" ${CMAKE_FLAGS:-} -DTG_BENCH=ON -DTG_PROFILE_GENERATE="$counts" \
    -DTG_PROFILE_USE= >"$work/log" 2>&1 || { tail -20 "$work/log" >&2; give_up "setting up the counting build failed"; }
loops=(trafgram_tick_loop)
grep -q '^TG_QT:BOOL=ON' "$build/CMakeCache.txt" && loops+=(trafgram_qt_loop)
cmake --build "$build" -j "$jobs" --target "${loops[@]}" >>"$work/log" 2>&1 ||
    { tail -20 "$work/log" >&2; give_up "the counting build failed"; }

find "$counts" -name '*.gcda' -delete # counts of this build only
export TMPDIR=$work                   # the loop programs make their folders there
# The Qt loop never goes to the user's own display.
unset DISPLAY WAYLAND_DISPLAY
qt_env=(QT_QPA_PLATFORM=offscreen)
if command -v Xvfb >/dev/null; then
    for n in $(seq 90 99); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        sleep 1
        if kill -0 "$xvfb" 2>/dev/null; then
            qt_env=(DISPLAY=":$n")
            break
        fi
        xvfb=
    done
fi
cd "$work" || exit 1
for synchro in 0 1; do
    "$build/trafgram_tick_loop" --period 20 --synchro "$synchro" --seconds 3 >/dev/null ||
        give_up "the headless loop failed"
    [ ${#loops[@]} -gt 1 ] || continue
    env "${qt_env[@]}" "$build/trafgram_qt_loop" --period 20 --synchro "$synchro" --seconds 2 \
        >/dev/null 2>"$work/qt.err" || { cat "$work/qt.err" >&2; give_up "the Qt loop failed"; }
done
echo "profile-train.sh: $(find "$counts" -name '*.gcda' | wc -l) files of counts in $counts"
