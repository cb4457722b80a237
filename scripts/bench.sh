#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all. Each program's own output
# (and the build's) goes to stderr as it runs; stdout holds only the one table
# at the end. Exits 1 when a row misses its target or a program fails, else 0.
# Bench programs print rows "TABLE|figure|target|measured|met"; the Google Benchmark
# programs listed in $gbench are run in CSV mode and reported in ns; those in $pgbench
# run beside a throwaway PostgreSQL server (scripts/with-postgres.sh), those in $keptpg
# beside one whose cluster stays in build-bench/stores/pg, so that its long record is
# built once (the SQLite ones stay beside it; `make clean` removes them all).
# VANTIRO_BENCH_STORES=DIR keeps them all in DIR instead, shared by several build trees.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
BUILD_DIR=build-bench scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DVANTIRO_BENCH=ON -DVANTIRO_TESTS=OFF >&2
gbench=" form_bench "
pgbench=" record_bench factory_bench view_bench "
keptpg=" scale_bench "
rows=$(mktemp)
out=$(mktemp)
trap 'rm -f "$rows" "$out"' EXIT
failed=()
for b in build-bench/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name" >&2
  status=0
  if [[ "$gbench" == *" $name "* ]]; then
    "$b" --benchmark_format=csv >"$out" 2>/dev/null || status=$?
    awk -F, 'NR>1 && $1 !~ /^name/ { gsub(/"/,"",$1); printf "TABLE|%s|-|%.0f ns/frame|-\n", $1, $4 }' "$out" >>"$rows"
  elif [[ "$keptpg" == *" $name "* ]]; then
    VANTIRO_PG_KEEP="${VANTIRO_BENCH_STORES:-build-bench/stores}/pg" scripts/with-postgres.sh "$b" >"$out" || status=$?
    grep '^TABLE|' "$out" >>"$rows" || true
  elif [[ "$pgbench" == *" $name "* ]]; then
    scripts/with-postgres.sh "$b" >"$out" || status=$?
    grep '^TABLE|' "$out" >>"$rows" || true
  else
    "$b" >"$out" || status=$?
    grep '^TABLE|' "$out" >>"$rows" || true
  fi
  grep -v '^TABLE|' "$out" >&2 || true
  # A program that misses a target exits 1 with a row that says so; a failure
  # with no such row (a crash, a simulator that did not start) is named apart.
  if [ "$status" -ne 0 ] && ! grep -qi '^TABLE|.*|no$' "$out"; then failed+=("$name (exit $status)"); fi
done
printf '%-58s %-14s %-30s %s\n' "figure" "target" "measured" "met"
missed=0
while IFS='|' read -r _ what target measured met; do
  met=${met,,}
  printf '%-58s %-14s %-30s %s\n' "$what" "$target" "$measured" "$met"
  [ "$met" = no ] && missed=$((missed + 1))
done <"$rows"
for f in "${failed[@]}"; do echo "failed: $f"; done
[ "$missed" -eq 0 ] && [ "${#failed[@]}" -eq 0 ]
