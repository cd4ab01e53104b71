#!/usr/bin/env bash
# Reads the tables from code: installs the project, builds the example
# program examples/claims.c against the installation (find_package(TableKit)),
# loads sample/REMITEX.DAT with the installed remitex into the default table
# set made by the installed tablekit, and runs the example there: every
# claim with its service lines and adjustments, found through the indexes.
#
#   scripts/run-example.sh [--no-build] [--build DIR] [--out DIR] [--cflags FLAGS]
#
#   --build DIR    the build tree to install from (default build/, built first
#                  unless --no-build)
#   --out DIR      where to put the installation (DIR/prefix), the example's
#                  build (DIR/example-build) and the run (DIR/run); default
#                  build/example
#   --cflags FLAGS compiler and linker flags for the example
#
# The example's output is standard output; what the script does goes to
# standard error. Ends with 0 when everything worked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
out=
cflags=
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    --cflags) cflags=$2; shift ;;
    *) echo "usage: $0 [--no-build] [--build DIR] [--out DIR] [--cflags FLAGS]" >&2; exit 1 ;;
  esac
  shift
done
[ -n "$out" ] || out=$build/example
mkdir -p "$out"
out=$(cd "$out" && pwd)
prefix=$out/prefix
note() { echo "== $*" >&2; }

if [ "$do_build" = 1 ]; then
  "$root/scripts/install-deps.sh"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi

rm -rf "$prefix" "$out/example-build" "$out/run"
cmake --install "$build" --prefix "$prefix" >/dev/null
note "installed into $prefix"

cmake -S "$prefix/share/doc/remitex/examples" -B "$out/example-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" >/dev/null
cmake --build "$out/example-build" >/dev/null
note "built $out/example-build/claims from $prefix/share/doc/remitex/examples with find_package(TableKit)"

run=$out/run
"$prefix/bin/tablekit" create "$prefix/share/remitex/layouts/default.layout" "$run/DATA" >/dev/null
printf '5010,4010,3051' >"$run/REMITEX.VER"
cp "$prefix/share/remitex/sample/REMITEX.DAT" "$run/"
status=0
(cd "$run" && "$prefix/bin/remitex") || status=$?
if [ "$status" -ne 0 ]; then
  note "remitex ended with status $status"
  cat "$run/REMITEX.LOG" >&2 || true
  exit 1
fi
note "loaded $prefix/share/remitex/sample/REMITEX.DAT in $run"

note "claims, service lines and adjustments read by $out/example-build/claims in $run"
cd "$run"
"$out/example-build/claims"
