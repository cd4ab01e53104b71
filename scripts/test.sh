#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             the normal build in build/
#   scripts/test.sh --sanitize  an AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
# Warnings are errors when TK_WERROR=ON is in the environment (.ci/run sets
# it) or CI is set; TK_WERROR=OFF turns that off.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/install-deps.sh"

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags=(-DCMAKE_BUILD_TYPE=Debug -DTK_SANITIZE=ON)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
werror=${TK_WERROR:-}
[ -n "$werror" ] || { [ -n "${CI:-}" ] && werror=ON || werror=OFF; }
flags+=(-DTK_WERROR="$werror")

cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
