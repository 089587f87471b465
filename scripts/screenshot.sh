#!/usr/bin/env bash
# Takes a screenshot of the main window as a new user sees it: a fresh home folder, the
# demo database, under Xvfb. Writes docs/main-window.png (or the path given).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}
out=$(realpath -m "${1:-$repo/docs/main-window.png}")

cmake --build "$build" -j2 --target tovik tovik-makedemo tovik-grabscreen >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
"$build/tools/tovik-makedemo" "$home/demo" >/dev/null 2>&1

HOME=$home XDG_CONFIG_HOME=$home/.config xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    cd "$1/demo"
    "$2/src/tovik" >"$1/run.log" 2>&1 &
    pid=$!
    sleep 8
    "$2/tools/tovik-grabscreen" "$3"
    kill $pid
    wait $pid || true
' _ "$home" "$build" "$out"
echo "screenshot: $out"
echo "settings: $(find "$home/.config" -name '*.conf' | head -1)"
