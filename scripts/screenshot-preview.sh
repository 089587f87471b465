#!/bin/sh
# Takes a screenshot of the image preview window under a virtual X display.
#   scripts/screenshot-preview.sh [OUTPUT.png]   (default docs/preview.png)
# Builds the screenshot program in ./build (configure it first, as for the tests).
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-"$root/docs/preview.png"}
cmake --build "$root/build" --target helper_previewshot >/dev/null
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1280x900x24" "$root/build/tests/helper_previewshot" "$out"
echo "$out"
