#!/usr/bin/env bash
# Installs what is missing, builds Tovik and starts it. Arguments go to the program
# (an optional database file to open).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}

"$repo/scripts/build.sh"
exec "$build/src/tovik" "$@"
