#!/usr/bin/env bash
# Runs that are killed or whose writes fail, and the run after them.
#
# Generates an 835 interchange (bench/gen835.py, fixed seed), loads it once
# undisturbed as the reference (timing its phases from the run log: the
# load, the index builds, and the close with the syncs and the marker),
# then in one working directory:
#   - kills runs with SIGKILL at moments spread over each phase of a run, a
#     third of the kills in each (the load from the start, through the
#     emptying of the tables of the run before; the builds of the five
#     indexes; the close), and after each kill runs `tablekit check` on
#     DATA and records what it finds (the damage the kill left);
#   - runs with a file-size limit (ulimit -f, SIGXFSZ ignored, so that a
#     write past it fails with EFBIG as on a full disk), at limits spread from
#     1 KB to nearly the size of the largest table;
# and after each disturbed run checks that
#   - it did not crash (a killed run ends by our signal only; a failing run
#     ends with status 7, or 0 when nothing failed; no sanitizer report on
#     standard error), and it left no REMITEX.OK unless its tables are
#     complete (a run killed after it wrote the marker had finished);
#   - the next run, undisturbed, ends with status 0, writes REMITEX.OK, and
#     leaves tables and index files (.DBF and .MDX) equal to the reference
#     byte for byte but for the header date (bytes 1 to 3).
# Each line of the report shows what the disturbed run left (tables whose
# header count disagrees with their records, read by `tablekit info`; after
# a kill, the phase its log had reached and the files `tablekit check`
# found damaged, missing or unfinished). A summary counts the kills per
# phase and the findings of `tablekit check`; check.log in the scratch
# directory keeps every line `tablekit check` printed.
#
# usage: tests/recovery.sh [--kills N] [--limits N] [--size MB] [--bin DIR] [--work DIR]
#   --kills N   runs to kill (default 20; 100 for the full version by hand)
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
: >"$work/check.log"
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

# Whether the tables and index files of two working directories are equal
# but for the header date (bytes 1 to 3 of each).
same_tables() {
  local f a b
  for f in LEVEL_1.DBF LEVEL_2.DBF LEVEL_3.DBF LEVEL_4.DBF LEVEL_5.DBF LEVEL_6.DBF \
           LEVEL_2.MDX LEVEL_3.MDX LEVEL_4.MDX LEVEL_5.MDX LEVEL_6.MDX; do
    a=$1/DATA/$f
    b=$2/DATA/$f
    [ -f "$a" ] && [ -f "$b" ] || return 1
    cmp -s -n 1 "$a" "$b" || return 1
    cmp -s -i 4 "$a" "$b" || return 1
  done
}

# The phase a run had reached, from its log: load (up to the translate
# line's 100), index (an index build under way), close (every index built:
# the tables are being closed and synced, the marker written).
phase_of() {
  local log=$1/REMITEX.LOG
  if [ ! -f "$log" ] || ! grep -q "Indexing LEVEL_2" "$log"; then
    echo load
  elif grep -q "Indexing LEVEL_6 - ." "$log"; then
    echo close
  else
    echo index
  fi
}

# What `tablekit check DATA` finds in a working directory: sets findings to
# "sound", or to the files it does not find ok with the first word of the
# finding (LEVEL_4.DBF:DAMAGED), and check_status to its exit status. A
# check that crashes is a failure.
check_findings() {
  "$bin/tablekit" check "$1/DATA" >"$work/check.out" 2>&1
  check_status=$?
  { echo "== $what"; cat "$work/check.out"; } >>"$work/check.log"
  [ "$check_status" -lt 128 ] || fail "$what: tablekit check ended with $check_status"
  findings=$(grep -v ': ok$' "$work/check.out" | sed -n 's|^.*/\(LEVEL_[0-9]\.[A-Za-z]*\): \([A-Za-z]*\).*$|\1:\2|p' | sort -u | tr '\n' ' ')
  findings=${findings% }
  findings=${findings:-sound}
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
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The length of a run and of its phases (watched in the run log): the
# fastest of three runs (the first one reads the interchange into the page
# cache). index_ms is when the index builds began, close_ms when the last
# one ended.
elapsed_ms=""
for _ in 1 2 3; do
  rm -f "$ref/REMITEX.LOG"
  start=$(now_ms)
  (cd "$ref" && exec "$bin/remitex") &
  pid=$!
  seen_index="" seen_close=""
  while kill -0 "$pid" 2>/dev/null; do
    case $(phase_of "$ref") in
      index) [ -n "$seen_index" ] || seen_index=$(($(now_ms) - start)) ;;
      close) [ -n "$seen_index" ] || seen_index=$(($(now_ms) - start))
             [ -n "$seen_close" ] || seen_close=$(($(now_ms) - start)) ;;
    esac
  done
  wait "$pid" || { echo "the reference run failed"; exit 1; }
  ms=$(($(now_ms) - start))
  if [ -z "$elapsed_ms" ] || [ "$ms" -lt "$elapsed_ms" ]; then
    elapsed_ms=$ms
    index_ms=${seen_index:-$((ms * 2 / 3))}
    close_ms=${seen_close:-$((ms * 5 / 6))}
  fi
done
[ -f "$ref/REMITEX.OK" ] || { echo "the reference run wrote no REMITEX.OK"; exit 1; }
[ "$close_ms" -ge "$index_ms" ] || close_ms=$index_ms
[ "$elapsed_ms" -ge "$close_ms" ] || elapsed_ms=$close_ms
largest_kb=$(($(stat -c %s "$ref"/DATA/*.DBF | sort -n | tail -1) / 1024))
echo "reference: ${size} MB interchange loaded in ${elapsed_ms} ms (indexes built from ${index_ms} ms, closed from ${close_ms} ms); largest table ${largest_kb} KB"

dir=$work/disturbed
prepare "$dir"

# Kills at moments spread over each phase: kill i of k goes to the load,
# the index builds or the close in turn, evenly within its phase. A kill in
# the load comes at its moment from the start; one in the index builds or
# the close waits for the run's log to show that phase, then for its share
# of the phase's length in the reference run.
killed=0
declare -A landed=()
declare -A found=()
printf '%-6s %-10s %-12s %-40s %s\n' kill at_ms status "left disagreeing" "next run"
for i in $(seq 1 "$kills"); do
  slot=$(((i - 1) % 3))
  share=$((kills / 3 + (slot < kills % 3 ? 1 : 0)))
  j=$(((i - 1) / 3 + 1))
  case $slot in
    0) wait_for="" from=0 to=$index_ms ;;
    1) wait_for=index from=$index_ms to=$close_ms ;;
    2) wait_for=close from=$close_ms to=$elapsed_ms ;;
  esac
  at_ms=$(((to - from) * j / (share + 1)))
  # The log tells the phase a killed run had reached: the last run's goes.
  rm -f "$dir/REMITEX.LOG"
  (cd "$dir" && exec "$bin/remitex") >/dev/null 2>"$work/disturbed.err" &
  pid=$!
  if [ -n "$wait_for" ]; then
    while kill -0 "$pid" 2>/dev/null; do
      p=$(phase_of "$dir")
      [ "$p" = "$wait_for" ] || [ "$p" = close ] && break
      sleep 0.002
    done
  fi
  sleep "$(awk "BEGIN { printf \"%.3f\", $at_ms / 1000 }")"
  kill -KILL "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  status=$?
  what="kill $i at ${wait_for:-start} + $at_ms ms"
  at_ms="${wait_for:-start}+$at_ms"
  if [ "$status" -eq 137 ]; then
    killed=$((killed + 1))
    phase=$(phase_of "$dir")
    # The marker is the last thing a run writes: a run killed after it
    # (while the process ended) had finished, and its tables and indexes
    # must be whole.
    if [ -f "$dir/REMITEX.OK" ]; then
      phase=after-marker
      same_tables "$ref" "$dir" || fail "$what: REMITEX.OK beside tables or indexes that are not complete"
    fi
  elif [ "$status" -eq 0 ]; then
    phase=finished
  else
    phase=failed
    fail "$what: the run ended with $status before the kill: $(head -c 400 "$work/disturbed.err")"
  fi
  landed[$phase]=$((${landed[$phase]:-0} + 1))
  check_findings "$dir"
  for f in $findings; do found[$f]=$((${found[$f]:-0} + 1)); done
  follow_up "$i" "$at_ms"
  printf '       %-10s check %s: %s\n' "$phase" "$check_status" "$findings"
done
echo "$killed of $kills runs were killed before they finished"
printf 'kills by phase:'
for p in load index close after-marker finished failed; do [ -n "${landed[$p]:-}" ] && printf ' %s %s' "$p" "${landed[$p]}"; done
echo
printf 'tablekit check after the kills:'
for f in $(printf '%s\n' "${!found[@]}" | sort); do printf ' %s x%s' "$f" "${found[$f]}"; done
echo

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
