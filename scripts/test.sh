#!/usr/bin/env bash
# Builds Tovik and runs every test. With --sanitize, under ASan and UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$top/build-test}
flags=(-DCMAKE_BUILD_TYPE=Debug)
if [ "${1:-}" = "--sanitize" ]; then
  build=${TOVIK_BUILD_DIR:-$top/build-asan}
  flags+=(-DTOVIK_SANITIZE=ON)
fi

"$top/scripts/install-deps.sh" test
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake -S "$top" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
