#!/usr/bin/env bash
# Installs what is missing, builds Tovik and runs every test, the server tests against
# a throwaway PostgreSQL. The exit code is ctest's.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$repo/build}

"$repo/scripts/install-deps.sh" --tests
"$repo/scripts/build.sh"
exec "$repo/scripts/with-postgres.sh" \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
