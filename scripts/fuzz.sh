#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs each for FUZZ_SECONDS (default 30).
# Crashing inputs kept in fuzz/regressions/<target>/ are replayed first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --fuzz
seconds=${FUZZ_SECONDS:-30}
# Any one input that runs this long is a hang, not a slow case.
timeout=${FUZZ_TIMEOUT:-25}
CXX=clang++-14 BUILD_DIR=build-fuzz scripts/build.sh -DVANTIRO_FUZZ=ON -DVANTIRO_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
status=0
for t in build-fuzz/fuzz/*_fuzz; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus=$PWD/build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/regressions/$name" ] && seeds+=("$PWD/fuzz/regressions/$name")
  [ -d "fuzz/seeds/$name" ] && seeds+=("$PWD/fuzz/seeds/$name")
  echo "== $name (${seconds}s)"
  log=build-fuzz/$name.log
  rc=0
  "$t" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 -artifact_prefix="$PWD/build-fuzz/$name-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' "$log" || true
  [ "$rc" -eq 0 ] || { echo "$name failed (exit $rc), see $log"; status=1; }
done
exit $status
