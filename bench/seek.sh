#!/usr/bin/env bash
# The lookup benchmark: builds bench/index_seek.cc (Release) in build-bench/
# and runs it in build-bench/bench-seek/. It makes a table of RECORDS values
# with a production index of one numeric tag and an SQLite database of the
# same values with an index on them (untimed), then times the same random
# lookups through both: seeks, and seeks each followed by skips, with
# TableKit's block cache off (shared and exclusive opens) and on (a large
# cache and the default cacheMemory), beside SQLite at its default cache and
# with a cache as large as TableKit's. Best of TRIES; see bench/README.md.
#
# usage: bench/seek.sh [index_seek options]
#   --records N (1000000)  --lookups N (200000)  --skips N (10)
#   --tries N (3)          --cache-mb N (64)     --only NAME  --reuse
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build-bench
work=$build/bench-seek

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! grep -q '^SQLite3_INCLUDE_DIR:PATH=/' "$build/CMakeCache.txt"; then
  echo "seek.sh: the SQLite development files are missing (apt-get install libsqlite3-dev)" >&2
  exit 1
fi
cmake --build "$build" -j 2 --target index_seek >/dev/null

mkdir -p "$work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/index_seek" "$work" "$@"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
