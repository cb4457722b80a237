#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: unit and end-to-end tests,
# then the unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# Each run has a throwaway PostgreSQL server of its own (scripts/with-postgres.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
scripts/build.sh
(cd build && ../scripts/with-postgres.sh ctest --output-on-failure -j"$jobs")
BUILD_DIR=build-asan scripts/build.sh -DVANTIRO_SANITIZE=address,undefined
(cd build-asan && ../scripts/with-postgres.sh ctest --output-on-failure -j"$jobs" -E '^e2e\.')
