#!/bin/sh
# Makes a large local database for the speed benchmarks (bench/bench_makedb.cpp says what is
# in it) and makes it read-only when complete:
#   scripts/make-bench-db.sh N FOLDER           N linked files: FOLDER/files-<N>.tov and the
#                                               folder FOLDER/files-<N>.linked beside it
#                                               (100000 is named 100k, 1000000 1m)
#   scripts/make-bench-db.sh --internal MB FOLDER  about MB megabytes of internal files:
#                                               FOLDER/import-<MB>mb.tov (1024 is named 1gb)
# The generator is built in build-rel (a Release build), or in TOVIK_BUILD_DIR when set, when it
# is not there yet.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: $0 N FOLDER | $0 --internal MB FOLDER" >&2; exit 2; }
[ $# -ge 2 ] || usage
if [ "$1" = "--internal" ]; then
  [ $# -eq 3 ] || usage
  mb=$2; folder=$3
  case $mb in 1024) label=import-1gb ;; *) label=import-${mb}mb ;; esac
  set -- --internal "$mb"
else
  [ $# -eq 2 ] || usage
  n=$1; folder=$2
  case $n in 100000) label=files-100k ;; 1000000) label=files-1m ;; *) label=files-$n ;; esac
  set -- --files "$n"
fi
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
build=${TOVIK_BUILD_DIR:-$here/build-rel}
if [ ! -x "$build/bench/bench_makedb" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_TESTS=OFF
  cmake --build "$build" -j4 --target bench_makedb
fi
"$build/bench/bench_makedb" "$@" "$folder/$label.tov"
chmod a-w "$folder/$label.tov"
if [ -d "$folder/$label.linked" ]; then
  chmod -R a-w "$folder/$label.linked"
fi
echo "$folder/$label.tov"
