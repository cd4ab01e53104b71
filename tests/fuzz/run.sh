#!/usr/bin/env bash
# Runs the fuzz targets with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, each for the given number of seconds, in
# build-fuzz/ (a clang build of the engine with TK_FUZZ=ON). New inputs the
# fuzzer finds go to build-fuzz/corpus/TARGET (the seed corpus in
# tests/fuzz/TARGET_corpus stays as it is); a crash is saved in build-fuzz/
# as crash-* and ends the run with a non-zero status.
#
# The targets: expr_fuzz (expression sources), mdx_fuzz (a table's index
# file), dbf_fuzz (a table), dbt_fuzz (a memo file), translator_fuzz (the
# interchange of a whole run, syncs included: 55 to 140 runs a second here).
#
# Warnings are errors when TK_WERROR=ON is in the environment (.ci/run sets
# it) or CI is set.
#
# usage: tests/fuzz/run.sh [SECONDS] [TARGET...]    (default 60 s, every target)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(expr_fuzz mdx_fuzz dbf_fuzz dbt_fuzz translator_fuzz)

werror=${TK_WERROR:-}
[ -n "$werror" ] || { [ -n "${CI:-}" ] && werror=ON || werror=OFF; }

"$root/scripts/install-deps.sh"

build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTK_FUZZ=ON -DTK_WERROR="$werror" \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  seeds=$root/tests/fuzz/${target%_fuzz}_corpus
  echo "== $target for $seconds s"
  (cd "$build" && "$build/bin/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 "$corpus" "$seeds")
done
