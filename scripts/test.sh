#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build
# (build/), then the same suite under ASan+UBSan (build-asan/), then a short
# replay of every fuzz target over its seed corpus. Safe to run again.
#   CORV_SANITIZE=1  only the ASan+UBSan build and the fuzz replay
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# A sanitizer report stops the test with the whole stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}

run_suite() {  # build-dir sanitize(0|1)
  CORV_BUILD_DIR=$1 CORV_SANITIZE=$2 bash "$root/scripts/setup.sh"
  cmake --build "$1" -j"$(nproc)"
  ctest --test-dir "$1" --output-on-failure -j"$(nproc)"
}

if [ "${CORV_SANITIZE:-0}" != 1 ]; then
  run_suite "${CORV_BUILD_DIR:-$root/build}" 0
fi
run_suite "$root/build-asan" 1
if [ -x "$root/scripts/fuzz.sh" ]; then
  # A short replay of every fuzz target over its seed corpus.
  bash "$root/scripts/fuzz.sh" --seconds 5
fi
