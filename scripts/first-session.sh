#!/usr/bin/env bash
# Works a first session of Tovik as a new user would, under Xvfb: a new database, tags, a
# folder of pictures added, a node opened, a picture previewed and a file extracted, with a
# screenshot after each step. Builds what is missing first (in $TOVIK_BUILD_DIR, default
# build/) and leaves the screenshots in the folder given (default build/first-session/).
#
#   scripts/first-session.sh [folder]
#
# Exits with the driver's code: 0 when every step worked, 1 with a message naming the step
# that failed; 77 when Xvfb is not installed.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}
out=$(realpath -m "${1:-$build/first-session}")

if ! command -v Xvfb >/dev/null; then
    echo "first-session: Xvfb is not installed (Debian package xvfb)" >&2
    exit 77
fi
[ -f "$build/build.ninja" ] || cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tovik-firstsession >/dev/null

shots=(01-new-database.png 02-tags.png 03-added.png 04-node.png 05-preview.png 06-extracted.png)
mkdir -p "$out"
for picture in "${shots[@]}"; do rm -f "$out/$picture"; done
# The driver makes its own home folder; the one given here only keeps xvfb-run's and Qt's
# own files away from the user's.
home=$(mktemp -d)
xserver=""
trap '[ -z "$xserver" ] || { kill "$xserver" 2>/dev/null; wait "$xserver" 2>/dev/null; }; rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
# TOVIK_SESSION_PRELOAD: libraries that the program (alone: not this script, not the X
# server) loads at its start and so never unloads; the sanitizer build's leak check uses it.
preload=()
if [ -n "${TOVIK_SESSION_PRELOAD:-}" ]; then preload=(env "LD_PRELOAD=$TOVIK_SESSION_PRELOAD"); fi
# A real X server, also when the caller asked Qt for another platform (as ctest does), on a
# display of its own: the server takes a free one and names it once it accepts clients, so
# that sessions started side by side never meet on one display.
coproc XSERVER { exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>"$home/xvfb.log"; }
xserver=$XSERVER_PID
display=""
read -r display <&"${XSERVER[0]}" || true
if [ -z "$display" ]; then
    echo "first-session: Xvfb did not start:" >&2
    cat "$home/xvfb.log" >&2
    exit 1
fi
rc=0
DISPLAY=":$display" HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb \
    QT_LOGGING_RULES="tovik.*.debug=false" "${preload[@]}" "$build/tools/tovik-firstsession" "$out" >"$home/session.log" || rc=$?
grep -v '^screenshot: ' "$home/session.log" || true
for picture in "${shots[@]}"; do
    if [ -e "$out/$picture" ]; then echo "$out/$picture"; fi
done
exit $rc
