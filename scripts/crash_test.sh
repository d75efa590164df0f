#!/usr/bin/env bash
# kill -9 of `corv get` and of `corv-daemon` at seeded random moments of
# segmented downloads (the Crash tests), with more kills than CI makes.
#   scripts/crash_test.sh [KILLS] [SEED]     defaults: 50 kills, a new seed
# Each test prints the seed it used; pass it back to replay a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORV_BUILD_DIR:-$root/build}
export CORV_CRASH_KILLS=${1:-50}
export CORV_CRASH_SEED=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "crash test: CORV_CRASH_KILLS=$CORV_CRASH_KILLS CORV_CRASH_SEED=$CORV_CRASH_SEED"
cmake --build "$build" -j"$(nproc)" --target corv_cli_tests corv_service_tests >/dev/null
status=0
"$build/cli/corv_cli_tests" --gtest_filter='Crash.*' || status=1
"$build/daemon/corv_service_tests" --gtest_filter='Crash.*' || status=1
exit $status
