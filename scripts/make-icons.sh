#!/bin/sh
# Draws every icon of the program into src/resources (icons/ and misc/) with our own
# drawing program. Optional argument: a path for a contact sheet of all icons.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$here/icons" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
QT_QPA_PLATFORM=offscreen "$build/drawicons" "$root/src/resources" "$@"
