#!/usr/bin/env bash
# Installs what is missing, builds Tovik, makes the demo database on the first run and
# starts the program in the folder that holds it. Arguments go to the program (an
# optional database file to open).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}
demo=${TOVIK_DEMO_DIR:-$build/demo}

# Only the program and the demo maker: the tests and benchmarks are built by scripts/test.sh.
"$repo/scripts/build.sh" tovik tovik-makedemo
if [[ ! -f "$demo/demo.tov" ]]; then
    "$build/tools/tovik-makedemo" "$demo" >/dev/null 2>&1
fi
cd "$demo"
exec "$build/src/tovik" "$@"
