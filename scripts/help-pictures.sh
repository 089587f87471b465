#!/usr/bin/env bash
# Makes the pictures of the manual in src/resources/help/ (or the folder given): the drawings
# with tovik-drawhelp, and the pictures of the program with tovik-grabhelp, which works a main
# window on a fresh demo database under Xvfb with a fresh home folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}
out=$(realpath -m "${1:-$repo/src/resources/help}")

cmake --build "$build" -j2 --target tovik-makedemo tovik-drawhelp tovik-grabhelp >/dev/null
# The home folder sorts last among its neighbours, so that the External Files dock, opened
# down to it, shows nothing of the machine's other files below it.
home=$(mktemp -d "${TMPDIR:-/tmp}/zz-tovik-help.XXXXXX")
trap 'rm -rf "$home"' EXIT
"$build/tools/tovik-makedemo" "$home/demo" >/dev/null 2>&1
# One linked document goes missing, so that its mark can be shown.
rm -f "$home/demo/demo-files/Documents/Notes/Shopping list.txt"

mkdir -p "$out"
"$build/tools/tovik-drawhelp" "$out"
HOME=$home XDG_CONFIG_HOME=$home/.config xvfb-run -a -s "-screen 0 1400x1000x24" \
    "$build/tools/tovik-grabhelp" "$home/demo/demo.tov" "$out"
echo "pictures: $out"
