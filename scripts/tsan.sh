#!/usr/bin/env bash
# Builds with ThreadSanitizer (in build-tsan/) and runs the threaded parts'
# tests: the engine's (corv_core_tests), the service's (corv_service_tests)
# and the desktop backend's (corv_ui_backend_tests). Fails on a failing test
# or any race report.
# Run scripts/setup.sh once first if packages are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-tsan
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_TSAN=ON >/dev/null
cmake --build "$build" -j4
# libtorrent is not built with TSan: tsan.supp names the reports its
# uninstrumented atomics cause, and why; it is always read, whatever else
# is set.
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest --test-dir "$build" --output-on-failure -j4 -L '^(corv_core_tests|corv_service_tests|corv_ui_backend_tests)$'
