#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: unit and end-to-end tests,
# then the unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# then builds the Debian package and checks it.
# Each run has a throwaway PostgreSQL server of its own (scripts/with-postgres.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
# Warnings fail the build here, so none can land unseen.
scripts/build.sh -DVANTIRO_WERROR=ON -DVANTIRO_TESTS=ON -DVANTIRO_MAN=ON
(cd build && ../scripts/with-postgres.sh ctest --output-on-failure -j"$jobs")
BUILD_DIR=build-asan scripts/build.sh -DVANTIRO_WERROR=ON -DVANTIRO_SANITIZE=address,undefined
(cd build-asan && ../scripts/with-postgres.sh ctest --output-on-failure -j"$jobs" -E '^e2e\.')

# The Debian package, built as a user would build it, then unpacked and checked.
deb=$(scripts/package.sh | tail -n1)
tests/install/deb_test.sh "$deb"
