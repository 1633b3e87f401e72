#!/usr/bin/env bash
# with-access-driver.sh CMD [ARGS...]: runs CMD with the Access-behaviour test
# driver (tests/access_driver/) registered under both names the `access`
# database layer looks for, "Microsoft Access Driver (*.mdb, *.accdb)" and
# "Microsoft Access Driver (*.mdb)", beside the drivers the system registers.
#
# The driver is built in the build folder when it is missing or older than
# its source. Registration is private to CMD: an odbcinst.ini in a temporary
# folder named by ODBCSYSINI (unixODBC reads it, also for a Windows program
# under wine64, whose odbc32 hands its calls to unixODBC). CMD also gets
#   VORTA_ACCESS_TEST_DRIVER   the driver's path (the tests' sign that it is there)
# Exits with CMD's status.
#
#   VORTA_BUILD_DIR       the build folder (default: build)
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VORTA_BUILD_DIR:-$source_dir/build}
driver=$build_dir/libvorta-access-odbc.so
source=$source_dir/tests/access_driver/access_driver.cc
if [ ! -f "$driver" ] || [ "$source" -nt "$driver" ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake --preset release -S "$source_dir" -B "$build_dir" >/dev/null
  fi
  cmake --build "$build_dir" --target vorta-access-odbc -j2 >/dev/null
fi
[ -f "$driver" ] || {
  echo "with-access-driver: $driver was not built (is libsqliteodbc installed?)" >&2
  exit 2
}

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorta-access.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
system_ini=$(odbcinst -j 2>/dev/null | sed -n 's/^DRIVERS[. ]*: *//p')
{
  [ -z "$system_ini" ] || [ ! -f "$system_ini" ] || cat "$system_ini"
  for name in "Microsoft Access Driver (*.mdb, *.accdb)" "Microsoft Access Driver (*.mdb)"; do
    printf '\n[%s]\nDescription=Access-behaviour test driver over SQLite files\nDriver=%s\n' \
      "$name" "$driver"
  done
} >"$dir/odbcinst.ini"
: >"$dir/odbc.ini"

export ODBCSYSINI=$dir ODBCINSTINI=odbcinst.ini VORTA_ACCESS_TEST_DRIVER=$driver
status=0
"$@" || status=$?
exit "$status"
