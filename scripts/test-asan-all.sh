#!/usr/bin/env bash
# test-asan-all.sh [CTEST ARGS...]: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer. Builds the asan preset (build-asan/, with its
# own Access-behaviour test driver and test locales) and runs its tests, those
# of the PostgreSQL layer beside a throwaway server (scripts/with-postgres.sh:
# loopback, a temporary folder, stopped at the end, also on failure) and those
# of the `access` layer through the test driver (scripts/with-access-driver.sh).
# A layer whose server or driver is missing fails its tests instead of
# skipping them. Further arguments go to ctest (e.g. -R Recovery).
#
#   VORTA_BUILD_JOBS   compile jobs (default: the number of processors)
#   VORTA_TEST_JOBS    tests run at once (default: twice the processors and 4;
#                      most of them wait on a server, a lock or a program)
#   TMPDIR             where the tests' folders and the server go (a memory
#                      file system such as /dev/shm makes them much faster)
set -euo pipefail
cd "$(dirname "$0")/.."
processors=$(nproc)
build_jobs=${VORTA_BUILD_JOBS:-$processors}
test_jobs=${VORTA_TEST_JOBS:-$((2 * processors + 4))}

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$build_jobs"
export WITH_POSTGRES_FAST=1 VORTA_BUILD_DIR=$PWD/build-asan
exec scripts/with-postgres.sh env VORTA_REQUIRE_POSTGRES=1 \
  scripts/with-access-driver.sh env VORTA_REQUIRE_ACCESS=1 \
  ctest --preset asan -j"$test_jobs" "$@"
