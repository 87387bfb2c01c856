#!/bin/sh
# on_xvfb.sh COMMAND [ARG...]  Runs COMMAND on an X server of its own: an Xvfb on the first
# free display, Qt on its xcb platform, then stops the server. Exits 77 (a skip to ctest)
# when Xvfb is not installed.
command -v Xvfb >/dev/null 2>&1 || { echo "on_xvfb.sh: Xvfb is not installed (Debian package xvfb)"; exit 77; }
dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
i=0
while [ ! -s "$dir/display" ]; do
    i=$((i + 1))
    [ "$i" -gt 100 ] && { echo "on_xvfb.sh: Xvfb did not start"; exit 1; }
    sleep 0.1
done
DISPLAY=:$(cat "$dir/display") QT_QPA_PLATFORM=xcb "$@"
