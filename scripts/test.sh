#!/usr/bin/env bash
# The test command: builds and runs every test in the release build (then the
# Debian package is made from that build's vorta-xml and tested), then in an
# AddressSanitizer + UndefinedBehaviorSanitizer build; beside those, the
# Windows builds, with the 64-bit tests under wine64. Each build is a preset of
# CMakePresets.json, so one part can be run alone, e.g. the sanitizer build
# with every test, beside the servers its tests need:
#   scripts/test-asan-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS
# The tests' folders and databases, the PostgreSQL server's and the Wine
# prefix go to a memory file system (VORTA_TEST_TMPDIR, default /dev/shm)
# where there is one. A test ends the program by killing it, never the
# machine, so nothing it checks depends on a sync reaching the disk, and on
# a disk the syncs of the runs it starts take most of its time.
test_tmp=
tmp_base=${VORTA_TEST_TMPDIR:-/dev/shm}
if [ -d "$tmp_base" ] && [ -w "$tmp_base" ]; then
  test_tmp=$(mktemp -d "$tmp_base/vorta-test.XXXXXX")
  chmod 755 "$test_tmp"  # the package test's user and PostgreSQL's reach their folders below it
  export TMPDIR=$test_tmp
  trap 'rm -rf "$test_tmp"' EXIT
fi
# Many tests wait on a server, a lock timeout or a program they run rather
# than on the processor: more of them run at once than there are cores.
export VORTA_TEST_JOBS=${VORTA_TEST_JOBS:-$((2 * jobs + 4))}
# The tests of the PostgreSQL layer run beside a throwaway server (loopback,
# temporary folder), stopped when ctest ends, also on failure; those of the
# `access` layer through the Access-behaviour test driver.
with_servers=(env WITH_POSTGRES_FAST=1 scripts/with-postgres.sh env VORTA_REQUIRE_POSTGRES=1
  scripts/with-access-driver.sh env VORTA_REQUIRE_ACCESS=1)

cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
echo "release build: $((SECONDS - start)) s"

# The Windows part (scripts/test-windows.sh) needs the release build (its
# Access-behaviour driver, and the Linux program its exports are compared
# with) and nothing else of the Linux parts: it runs beside them, its output
# kept until they end, so the processor works while tests wait.
windows_log=$(mktemp)
trap 'rm -f "$windows_log"; [ -z "$test_tmp" ] || rm -rf "$test_tmp"' EXIT
scripts/test-windows.sh >"$windows_log" 2>&1 &
windows=$!

linux_part() {
  local part=$SECONDS
  "${with_servers[@]}" ctest --preset release -j"$VORTA_TEST_JOBS"
  scripts/test-package.sh build
  echo "release tests and package: $((SECONDS - part)) s"
  part=$SECONDS
  VORTA_BUILD_JOBS=$jobs scripts/test-asan-all.sh
  echo "asan build and tests: $((SECONDS - part)) s"
}
# A background job, so that a failing step ends the part (set -e holds there).
linux_part &
linux=$!
linux_status=0
wait "$linux" || linux_status=$?

windows_status=0
wait "$windows" || windows_status=$?
echo "---- Windows part (scripts/test-windows.sh), run beside the Linux parts:"
cat "$windows_log"
echo "test command: $((SECONDS - start)) s"
if ((linux_status || windows_status)); then
  ((linux_status == 0)) || echo "test command: a Linux part failed (exit $linux_status)" >&2
  ((windows_status == 0)) || echo "test command: the Windows part failed (exit $windows_status)" >&2
  exit 1
fi
