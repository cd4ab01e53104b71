#!/usr/bin/env bash
# The key benchmark: builds the engine (Release) in build-bench/, loads the
# 100 MB benchmark interchange there if that was not done yet (as
# bench/run.sh does), and times expr4key over the first 1,000,000 records of
# its LEVEL_6 table, for a numeric field key and for the LEVEL_6 index key,
# beside a plain loop that builds the same keys by hand (the floor). Prints
# thousands of keys per second and the ratio of the two times.
#
# usage: bench/expr.sh [RECORDS]     (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build-bench
data=$build/bench-data
work=$build/bench-run-100MB

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target remitex tablekit_cli expr_keys >/dev/null
if [ ! -f "$work/REMITEX.OK" ]; then
  mkdir -p "$data"
  input=$data/835-100MB.dat
  [ -f "$input" ] || python3 bench/gen835.py --size 100 --seed 835 --out "$input"
  rm -rf "$work"
  mkdir -p "$work"
  "$build/bin/tablekit" create layouts/default.layout "$work/DATA" >/dev/null
  ln -s "$input" "$work/REMITEX.DAT"
  printf '5010,4010,3051\n' >"$work/REMITEX.VER"
  (cd "$work" && "$build/bin/remitex")
fi
"$build/bin/expr_keys" "$work/DATA/LEVEL_6" "${1:-1000000}"
