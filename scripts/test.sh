#!/usr/bin/env bash
# Builds and runs every test twice: a normal optimised build (then the Debian
# package is built from it and tested), then an AddressSanitizer +
# UndefinedBehaviorSanitizer build; then the Windows builds, with the 64-bit
# tests under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# The tests of the PostgreSQL layer run beside a throwaway server (loopback,
# temporary folder), stopped when ctest ends, also on failure; those of the
# `access` layer through the Access-behaviour test driver.
with_postgres=(env WITH_POSTGRES_FAST=1 scripts/with-postgres.sh env VORTA_REQUIRE_POSTGRES=1
  scripts/with-access-driver.sh env VORTA_REQUIRE_ACCESS=1)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
"${with_postgres[@]}" ctest --test-dir build --output-on-failure -j"$jobs"
scripts/test-package.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORTA_SANITIZE=ON -DVORTA_BENCH=OFF \
  -DVORTA_TEST_LOCALES="$PWD/build/test-locales" >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan-suppressions.txt \
  "${with_postgres[@]}" ctest --test-dir build-asan --output-on-failure -j"$jobs"

# Windows: both targets built and packed, the 64-bit tests run under wine64.
scripts/test-windows.sh
