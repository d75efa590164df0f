#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++-14 under ASan+UBSan (in
# build-fuzz/) and runs each over a temporary copy of its seed corpus in
# fuzz/corpus/<name>/. Exits non-zero on any finding.
#   scripts/fuzz.sh [--seconds N]   (N seconds per target, default 60)
set -euo pipefail

seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "--seconds needs a whole number" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCORV_FUZZ=ON -DCORV_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target corv_fuzz

findings=$build/findings
mkdir -p "$findings"
status=0
for corpus in "$root"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target=$build/fuzz/fuzz_$name
  if [ ! -x "$target" ]; then
    echo "fuzz_$name: not built here, skipped"
    continue
  fi
  work=$(mktemp -d)
  cp -R "$corpus". "$work/"
  log=$work.log
  echo "fuzz_$name: ${seconds}s"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$log" | tr '\n' ' '; echo
  else
    echo "fuzz_$name: FINDING (artifacts in $findings)" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
  rm -rf "$work" "$log"
done
exit $status
