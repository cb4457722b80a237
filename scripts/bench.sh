#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all; prints one table at the end.
# Bench programs print rows "TABLE|figure|target|measured|met"; the Google Benchmark
# programs listed in $gbench are run in CSV mode and reported in ns; those in $pgbench
# run beside a throwaway PostgreSQL server (scripts/with-postgres.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build-bench scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DVANTIRO_BENCH=ON -DVANTIRO_TESTS=OFF
gbench=" form_bench "
pgbench=" record_bench factory_bench "
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for b in build-bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [[ "$gbench" == *" $(basename "$b") "* ]]; then
    "$b" --benchmark_format=csv 2>/dev/null | tee /dev/stderr |
      awk -F, 'NR>1 && $1 !~ /^name/ { gsub(/"/,"",$1); printf "TABLE|%s|-|%.0f ns/frame|-\n", $1, $4 }' >>"$rows"
  elif [[ "$pgbench" == *" $(basename "$b") "* ]]; then
    scripts/with-postgres.sh "$b" | tee /dev/stderr | grep '^TABLE|' >>"$rows" || true
  else
    "$b" | tee /dev/stderr | grep '^TABLE|' >>"$rows" || true
  fi
done
echo
printf '%-44s %-14s %-22s %s\n' "figure" "target" "measured" "met"
while IFS='|' read -r _ what target measured met; do
  printf '%-44s %-14s %-22s %s\n' "$what" "$target" "$measured" "$met"
done <"$rows"
