#!/usr/bin/env bash
# The Windows part of the test command: builds both Windows targets with their
# tests (scripts/build-windows.sh), runs the 64-bit tests under wine64 in a
# fresh Wine prefix, checks that the Windows build exports a store root as the
# Linux build does (scripts/compare-wine-linux.sh), and says how long it took.
# The 32-bit build is compiled and linked only (wine64 runs 64-bit programs
# only), while the 64-bit tests run: they wait on Wine and the servers often
# enough to leave the processor room for it.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/build-windows.sh --with-tests win64
built=$SECONDS
win32_log=$(mktemp)
scripts/build-windows.sh win32 >"$win32_log" 2>&1 &
win32=$!

wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No window system, and no offer to install Wine's Mono or Gecko.
export DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine_stop() {
  "$wineserver" -k >/dev/null 2>&1 || true
  wait "$win32" 2>/dev/null || true  # a failed step leaves no build running behind
  rm -rf "$work" "$win32_log"
}
trap wine_stop EXIT
# One wineserver for the whole run, started before ctest: otherwise ctest
# waits on Wine's helper processes, which inherit its pipes.
mkdir "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" cmd /c exit </dev/null >/dev/null 2>&1  # fills the prefix
# The ODBC tests reach the host's drivers through Wine's odbc32, PostgreSQL
# and the Access-behaviour test driver (built natively) included: a throwaway
# server beside ctest, as for the Linux builds.
env WITH_POSTGRES_FAST=1 scripts/with-postgres.sh env VORTA_REQUIRE_POSTGRES=1 \
  scripts/with-access-driver.sh env VORTA_REQUIRE_ACCESS=1 \
  ctest --preset win64 -j"${VORTA_TEST_JOBS:-$((2 * $(nproc) + 4))}"
# The same store roots exported by the Linux build and by vorta-xml.exe.
scripts/compare-wine-linux.sh
win32_status=0
wait "$win32" || win32_status=$?
cat "$win32_log"
if ((win32_status)); then
  echo "the 32-bit build failed (exit $win32_status)" >&2
  exit 1
fi
# Each zip holds the exe (with its version resource and manifest), the
# README, the install and uninstall scripts and a well-formed task definition
# (Wine's schtasks takes any XML, so it proves nothing). No PowerShell runs
# here: the scripts get a parse-level check (scripts/check-powershell.py).
version=$(sed -n 's/^project(vorta_xml VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
/usr/bin/python3 scripts/check-powershell.py packaging/windows/install.ps1 packaging/windows/uninstall.ps1
for arch in win64 win32; do
  zip=dist/vorta-xml-$version-$arch.zip
  [ "$(unzip -Z1 "$zip" |
    grep -c -E '/(vorta-xml\.exe|README\.txt|vorta-xml-task\.xml|install\.ps1|uninstall\.ps1)$')" = 5 ]
  unzip -p "$zip" "*/vorta-xml-task.xml" | xmllint --noout -
  unzip -p "$zip" "*/vorta-xml.exe" >"$work/vorta-xml.exe"
  # The strings go to files first: under pipefail, grep -q ending a pipe early
  # would fail the check with strings' SIGPIPE.
  strings -el "$work/vorta-xml.exe" >"$work/utf16.txt"
  strings "$work/vorta-xml.exe" >"$work/ascii.txt"
  grep -qx "$version.0" "$work/utf16.txt" ||
    { echo "$zip: the exe has no file version $version.0" >&2; exit 1; }
  grep -qx "QOLT Vorta XML" "$work/utf16.txt" ||
    { echo "$zip: the exe has no product name" >&2; exit 1; }
  grep -q 'level="asInvoker"' "$work/ascii.txt" && grep -q '>true</longPathAware>' "$work/ascii.txt" ||
    { echo "$zip: the exe has no manifest" >&2; exit 1; }
  scripts/check-no-crash-points.sh "$work/vorta-xml.exe"
done
# The check sees the crash points where they are: in the test program.
scripts/check-no-crash-points.sh --expect-some build-win64/vorta-xml-crash-points.exe
wine_stop
trap - EXIT
echo "Windows part: $((SECONDS - start)) s ($((built - start)) s building win64, $((SECONDS - built)) s testing under wine64 beside the win32 build)"
