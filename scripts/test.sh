#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Safe to run again.
#   CORV_SANITIZE=1  build and test with ASan+UBSan (in build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${CORV_SANITIZE:-0}" = 1 ]; then
  export CORV_BUILD_DIR=${CORV_BUILD_DIR:-$root/build-asan}
fi
build=${CORV_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
if [ -x "$root/scripts/fuzz.sh" ]; then
  # A short replay of every fuzz target over its seed corpus.
  bash "$root/scripts/fuzz.sh" --seconds 5
fi
