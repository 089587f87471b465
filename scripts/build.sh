#!/usr/bin/env bash
# Installs what building needs when it is missing, then configures and builds Tovik in
# build/ (or $TOVIK_BUILD_DIR): the targets given, or everything.
#
#   scripts/build.sh [target...]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}

"$repo/scripts/install-deps.sh"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
