#!/bin/sh
# Takes a picture of the thumbnail view showing 30 generated pictures, under a virtual X
# display, into docs/thumbnail-view.png (or the path given).
set -e
cd "$(dirname "$0")/.."
out="${1:-docs/thumbnail-view.png}"
[ -d build ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2 --target helper_thumbnailshot
mkdir -p "$(dirname "$out")"
QT_LOGGING_RULES="tovik.*.debug=false" xvfb-run -a -s "-screen 0 1280x1024x24" \
    build/tests/helper_thumbnailshot "$out" 30
echo "saved $out"
