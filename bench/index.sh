#!/usr/bin/env bash
# The index benchmark: builds bench/index_build.cc (Release) in build-bench/,
# writes RECORDS values twice, in random order (fixed seed) and ascending (as
# the load's parent links come), each to a CSV of `value,name` lines, and
# times the index build of one numeric tag over them: i4create (index_build,
# best of three) beside sqlite3's CREATE INDEX over a table loaded with the
# same CSV (best of three, the index dropped between tries). Both write into
# the same directory, spill their sorts there, and neither syncs: the sqlite
# database is a file with journal_mode=OFF and synchronous=OFF, other
# settings at their defaults. Loading the values is not timed in either.
# Prints per case: records, the two times and tablekit_s / sqlite_s.
#
# usage: bench/index.sh [RECORDS]     (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build-bench
work=$build/bench-index
records=${1:-1000000}
sqlite=/usr/bin/sqlite3

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target index_build >/dev/null
[ -x "$sqlite" ] || { echo "index.sh: $sqlite is missing (apt-get install sqlite3)" >&2; exit 1; }

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# RECORDS lines of `value,name`: random values below 10^9 (seed 835) or
# 1, 2, ... in order.
write_values() {
  python3 - "$1" "$records" "$2" <<'EOF'
import random, sys
case, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(835)
with open(out, "w") as f:
    for i in range(1, n + 1):
        v = rng.randrange(10**9) if case == "random" else i
        f.write(f"{v},R{i:09d}\n")
EOF
}

sqlite_session() {
  SQLITE_TMPDIR=$dir "$sqlite" -batch "$dir/values.sqlite"
}

# Best of three CREATE INDEX statements (sqlite3's .timer, wall clock).
sqlite_best() {
  local best="" t
  for _ in 1 2 3; do
    t=$(printf '%s\n' 'PRAGMA journal_mode=OFF;' 'PRAGMA synchronous=OFF;' '.timer on' \
          'CREATE INDEX t_value ON t(value);' | sqlite_session | awk '/^Run Time:/ { print $4 }')
    printf '%s\n' 'PRAGMA journal_mode=OFF;' 'PRAGMA synchronous=OFF;' 'DROP INDEX t_value;' | sqlite_session >/dev/null
    [ -n "$t" ] || { echo "index.sh: no time from sqlite3" >&2; exit 1; }
    if [ -z "$best" ] || [ "$(calc "$t < $best")" != 0.000000 ]; then best=$t; fi
  done
  echo "$best"
}

steps=()
printf '%-10s %9s %11s %10s %7s %13s %13s\n' case records tablekit_s sqlite_s ratio mdx_bytes sqlite_bytes
for case in random ascending; do
  dir=$work/$case
  rm -rf "$dir"
  mkdir -p "$dir"
  write_values "$case" "$dir/values.csv"

  # tablekit: the table is filled inside index_build, untimed; the sort
  # spills into the working directory.
  (cd "$dir" && env -u TEMP -u TMP "$build/bin/index_build" "$dir" "$dir/values.csv" 3) >"$dir/index_build.out"
  read -r n tk_s _ mdx_bytes <"$dir/index_build.out"
  steps+=("$case: $(sed -n 's/^steps: //p' "$dir/index_build.out")")
  [ "$n" = "$records" ] || { echo "index.sh: index_build read $n records, not $records" >&2; exit 1; }

  # sqlite3: the same CSV into a table, untimed.
  printf '%s\n' 'PRAGMA journal_mode=OFF;' 'PRAGMA synchronous=OFF;' \
    'CREATE TABLE t(value INTEGER, name TEXT);' ".import --csv $dir/values.csv t" | sqlite_session >/dev/null
  count=$(printf 'SELECT count(*) FROM t;\n' | sqlite_session)
  [ "$count" = "$records" ] || { echo "index.sh: sqlite3 table holds $count rows, not $records" >&2; exit 1; }
  settings=$(printf '%s\n' 'PRAGMA journal_mode=OFF;' 'PRAGMA synchronous=OFF;' \
    "SELECT 'sqlite3 ' || sqlite_version() || ': journal_mode=OFF synchronous=OFF page_size=' || (SELECT page_size FROM pragma_page_size) || ' cache_size=' || (SELECT cache_size FROM pragma_cache_size) || ' temp_store=' || (SELECT temp_store FROM pragma_temp_store) || ' threads=' || (SELECT threads FROM pragma_threads);" \
    | sqlite_session | tail -n 1)
  sq_s=$(sqlite_best)
  # The index's own bytes: one more build, measured against the table alone.
  printf '%s\n' 'PRAGMA journal_mode=OFF;' 'PRAGMA synchronous=OFF;' 'VACUUM;' | sqlite_session >/dev/null
  db_before=$(stat -c %s "$dir/values.sqlite")
  printf '%s\n' 'PRAGMA journal_mode=OFF;' 'PRAGMA synchronous=OFF;' 'CREATE INDEX t_value ON t(value);' | sqlite_session >/dev/null
  sq_bytes=$(( $(stat -c %s "$dir/values.sqlite") - db_before ))

  printf '%-10s %9d %11.3f %10.3f %7.2f %13d %13d\n' "$case" "$records" "$tk_s" "$sq_s" \
    "$(calc "$tk_s / $sq_s")" "$mdx_bytes" "$sq_bytes"
done
echo "$settings"
echo "i4create's steps timed one by one (index_build, best of three each):"
printf '  %s\n' "${steps[@]}"
