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
# Ninja straight away when it builds the folder: a build with nothing to do then costs only
# Ninja's own check, not a start of CMake as well.
if [[ -f "$build/build.ninja" ]] && command -v ninja >/dev/null 2>&1; then
    ninja -C "$build" -j "$(nproc)" "$@"
else
    targets=()
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake --build "$build" -j "$(nproc)" "${targets[@]}"
fi
