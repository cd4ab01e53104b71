#!/usr/bin/env bash
# Runs that are killed or whose writes fail, and the run after them.
#
# Generates an 835 interchange (bench/gen835.py, fixed seed), loads it once
# undisturbed as the reference, then in one working directory:
#   - kills runs with SIGKILL at moments spread over the length of a run
#     (from the start, through the emptying of the tables of the run before,
#     the load and the close);
#   - runs with a file-size limit (ulimit -f, SIGXFSZ ignored, so that a
#     write past it fails with EFBIG as on a full disk), at limits spread from
#     1 KB to nearly the size of the largest table;
# and after each disturbed run checks that
#   - it did not crash (a killed run ends by our signal only; a failing run
#     ends with status 7, or 0 when nothing failed; no sanitizer report on
#     standard error), and it left no REMITEX.OK unless its tables are
#     complete (a run killed after it wrote the marker had finished);
#   - the next run, undisturbed, ends with status 0, writes REMITEX.OK, and
#     leaves tables equal to the reference byte for byte but for the header
#     date (bytes 1 to 3).
# Each line of the report shows what the disturbed run left (tables whose
# header count disagrees with their records, read by `tablekit info`).
#
# usage: tests/recovery.sh [--kills N] [--limits N] [--size MB] [--bin DIR] [--work DIR]
#   --kills N   runs to kill (default 20)
#   --limits N  runs with a file-size limit (default 10)
#   --size MB   size of the interchange (default 10)
#   --bin DIR   where remitex and tablekit are (default: build them in build/)
#   --work DIR  scratch directory (default: build/recovery)
# Ends with 0 when every check held, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

kills=20
limits=10
size=10
bin=""
work=$root/build/recovery
while [ $# -gt 0 ]; do
  case $1 in
    --kills) kills=$2; shift 2 ;;
    --limits) limits=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: tests/recovery.sh [--kills N] [--limits N] [--size MB] [--bin DIR] [--work DIR]" >&2; exit 2 ;;
  esac
done
if [ -z "$bin" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  cmake --build build -j "$(nproc)" --target remitex tablekit_cli >/dev/null || exit 1
  bin=$root/build/bin
fi
bin=$(cd "$bin" && pwd)

mkdir -p "$work"
work=$(cd "$work" && pwd)
input=$work/835-${size}MB.dat
[ -f "$input" ] || python3 bench/gen835.py --size "$size" --seed 835 --out "$input" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A working directory with the default table set and the interchange.
prepare() {
  rm -rf "$1"
  mkdir -p "$1"
  "$bin/tablekit" create layouts/default.layout "$1/DATA" >/dev/null || exit 1
  ln -s "$input" "$1/REMITEX.DAT"
  printf '5010,4010,3051\n' >"$1/REMITEX.VER"
}

# Whether the tables of two working directories are equal but for the
# header date.
same_tables() {
  local n a b
  for n in 1 2 3 4 5 6; do
    a=$1/DATA/LEVEL_$n.DBF
    b=$2/DATA/LEVEL_$n.DBF
    cmp -s -n 1 "$a" "$b" || return 1
    cmp -s -i 4 "$a" "$b" || return 1
  done
}

# The tables whose header count disagrees with their records.
disagreeing() {
  local n list=""
  for n in 1 2 3 4 5 6; do
    "$bin/tablekit" info "$1/DATA/LEVEL_$n.DBF" 2>/dev/null | grep -q "^  state *sound" || list+=" LEVEL_$n"
  done
  echo "${list:- none}"
}

sanitizer_report() { grep -qE "Sanitizer|runtime error:" "$1"; }

# The run after a disturbed one: status 0, the marker, the reference tables.
# Sets next to what it found.
clean_run() {
  local what=$1 status
  (cd "$dir" && exec "$bin/remitex") >/dev/null 2>"$work/clean.err"
  status=$?
  next="status $status"
  [ "$status" -eq 0 ] || fail "$what: the next run ended with $status: $(head -c 400 "$work/clean.err")"
  [ -f "$dir/REMITEX.OK" ] || fail "$what: the next run wrote no REMITEX.OK"
  if same_tables "$ref" "$dir"; then next+=", same tables"; else fail "$what: the next run's tables differ from the reference"; fi
  grep -q "an earlier run did not finish" "$work/clean.err" && next+=", put right: $(grep -c "an earlier run did not finish" "$work/clean.err")"
  if sanitizer_report "$work/clean.err"; then fail "$what: sanitizer report in the next run"; fi
}

# After each disturbed run (what, status set): the sanitizer check, the
# tables it left, the clean run, and the report line (number, setting).
follow_up() {
  if sanitizer_report "$work/disturbed.err"; then fail "$what: sanitizer report"; fi
  local left
  left=$(disagreeing "$dir")
  clean_run "$what"
  printf '%-6s %-10s %-12s %-40s %s\n' "$1" "$2" "$status" "$left" "$next"
}

ref=$work/reference
prepare "$ref"
# The length of a run: the fastest of three (the first one reads the
# interchange into the page cache).
elapsed_ms=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  (cd "$ref" && exec "$bin/remitex") || { echo "the reference run failed"; exit 1; }
  ms=$((($(date +%s%N) - start) / 1000000))
  if [ -z "$elapsed_ms" ] || [ "$ms" -lt "$elapsed_ms" ]; then elapsed_ms=$ms; fi
done
[ -f "$ref/REMITEX.OK" ] || { echo "the reference run wrote no REMITEX.OK"; exit 1; }
largest_kb=$(($(stat -c %s "$ref"/DATA/*.DBF | sort -n | tail -1) / 1024))
echo "reference: ${size} MB interchange loaded in ${elapsed_ms} ms; largest table ${largest_kb} KB"

dir=$work/disturbed
prepare "$dir"

# Kills at moments spread from the start to the end of a run.
killed=0
printf '%-6s %-10s %-12s %-40s %s\n' kill at_ms status "left disagreeing" "next run"
for i in $(seq 1 "$kills"); do
  at_ms=$((elapsed_ms * i / (kills + 1)))
  (cd "$dir" && exec "$bin/remitex") >/dev/null 2>"$work/disturbed.err" &
  pid=$!
  sleep "$(awk "BEGIN { printf \"%.3f\", $at_ms / 1000 }")"
  kill -KILL "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  status=$?
  what="kill $i at $at_ms ms"
  if [ "$status" -eq 137 ]; then
    killed=$((killed + 1))
    # The marker is the last thing a run writes: a run killed after it
    # (while the process ended) had finished, and its tables must be whole.
    if [ -f "$dir/REMITEX.OK" ] && ! same_tables "$ref" "$dir"; then
      fail "$what: REMITEX.OK beside tables that are not complete"
    fi
  elif [ "$status" -ne 0 ]; then
    fail "$what: the run ended with $status before the kill: $(head -c 400 "$work/disturbed.err")"
  fi
  follow_up "$i" "$at_ms"
done
echo "$killed of $kills runs were killed before they finished"

# File-size limits from 1 KB to 97% of the largest table, geometrically.
printf '%-6s %-10s %-12s %-40s %s\n' limit KB status "left disagreeing" "next run"
for i in $(seq 1 "$limits"); do
  limit_kb=$(awk "BEGIN { n = $limits; top = $largest_kb * 0.97; printf \"%d\", (n > 1 ? exp(log(top) * ($i - 1) / (n - 1)) : top) }")
  [ "$limit_kb" -ge 1 ] || limit_kb=1
  (cd "$dir" && trap '' XFSZ && ulimit -f "$limit_kb" && exec "$bin/remitex") >/dev/null 2>"$work/disturbed.err"
  status=$?
  what="limit $limit_kb KB"
  if [ "$status" -eq 7 ]; then
    [ -f "$dir/REMITEX.OK" ] && fail "$what: REMITEX.OK after a failed run"
  elif [ "$status" -ne 0 ]; then
    fail "$what: the run ended with $status (7 expected): $(head -c 400 "$work/disturbed.err")"
  fi
  follow_up "$i" "$limit_kb"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "every check held"
