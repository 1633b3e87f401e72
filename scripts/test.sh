#!/usr/bin/env bash
# The test command: builds and runs every test in the release build (then the
# Debian package is made from that build's vorta-xml and tested), then in an
# AddressSanitizer + UndefinedBehaviorSanitizer build; then the Windows
# builds, with the 64-bit tests under wine64. Each build is a preset of
# CMakePresets.json, so one part can be run alone:
#   cmake --preset asan && cmake --build --preset asan && ctest --preset asan
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# Most tests wait on the disk, a server or a lock timeout rather than on the
# processor: more of them run at once than there are cores.
export VORTA_TEST_JOBS=${VORTA_TEST_JOBS:-$((2 * jobs + 4))}
# The tests of the PostgreSQL layer run beside a throwaway server (loopback,
# temporary folder), stopped when ctest ends, also on failure; those of the
# `access` layer through the Access-behaviour test driver.
with_servers=(env WITH_POSTGRES_FAST=1 scripts/with-postgres.sh env VORTA_REQUIRE_POSTGRES=1
  scripts/with-access-driver.sh env VORTA_REQUIRE_ACCESS=1)

cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
"${with_servers[@]}" ctest --preset release -j"$VORTA_TEST_JOBS"
scripts/test-package.sh build

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
"${with_servers[@]}" ctest --preset asan -j"$VORTA_TEST_JOBS"

# Windows: both targets built and packed, the 64-bit tests run under wine64.
scripts/test-windows.sh
