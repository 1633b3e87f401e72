#!/usr/bin/env bash
# Builds vorta-xml.exe for 64- and 32-bit Windows with Debian's MinGW-w64
# compilers (build-win64/, build-win32/) and packs each with its README,
# install.ps1, uninstall.ps1 and Task Scheduler definition into dist/vorta-xml-<version>-win64.zip and
# dist/vorta-xml-<version>-win32.zip.
#   --with-tests  also builds the 64-bit test programs (the test
#                 command runs them under wine64, which runs no 32-bit code).
#   win64, win32  builds (and packs) only the targets named; both by default.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
if [ "${1:-}" = "--with-tests" ]; then
  tests=ON
  shift
fi
arches=("$@")
((${#arches[@]})) || arches=(win64 win32)
for arch in "${arches[@]}"; do
  case $arch in
    win64 | win32) ;;
    *)
      echo "usage: $0 [--with-tests] [win64] [win32]" >&2
      exit 2
      ;;
  esac
done
jobs=$(nproc)
version=$(sed -n 's/^project(vorta_xml VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p dist

# The presets win64 and win32 (CMakePresets.json); the 64-bit one with the
# tests and the test program vorta-xml-crash-points when asked.
build() {  # build <win64|win32> [cmake options...]
  local arch=$1
  shift
  cmake --preset "$arch" "$@" >/dev/null
  cmake --build --preset "$arch" -j"$jobs"
}

# A static executable imports the system's DLLs only: nothing to ship beside it.
check_imports() {  # check_imports <win64|win32> <triple>
  local others
  others=$("$2-objdump" -p "build-$1/vorta-xml.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|advapi32|msvcrt|odbc32|shell32|user32)\.dll$' || true)
  if [ -n "$others" ]; then
    echo "build-$1/vorta-xml.exe needs DLLs that Windows lacks: $others" >&2
    exit 1
  fi
}

pack() {  # pack <win64|win32> <triple>
  local arch=$1 triple=$2
  local name="vorta-xml-$version-$arch"
  local stage
  stage=$(mktemp -d)
  mkdir "$stage/$name"
  "$triple-strip" -o "$stage/$name/vorta-xml.exe" "build-$arch/vorta-xml.exe"
  scripts/check-no-crash-points.sh "$stage/$name/vorta-xml.exe"
  # Windows text: CR LF lines; the task definition in UTF-16 as schtasks expects.
  sed 's/$/\r/' packaging/windows/README.txt >"$stage/$name/README.txt"
  for script in install.ps1 uninstall.ps1; do
    sed 's/$/\r/' "packaging/windows/$script" >"$stage/$name/$script"
  done
  sed 's/$/\r/' packaging/windows/vorta-xml-task.xml |
    iconv -f UTF-8 -t UTF-16 >"$stage/$name/vorta-xml-task.xml"
  rm -f "dist/$name.zip"
  (cd "$stage" && TZ=UTC zip -X -q -r "$OLDPWD/dist/$name.zip" "$name")
  rm -rf "$stage"
  echo "dist/$name.zip"
}

for arch in "${arches[@]}"; do
  if [ "$arch" = win64 ]; then
    build win64 -DVORTA_TESTS=$tests -DVORTA_CRASH_POINTS=$tests
    check_imports win64 x86_64-w64-mingw32
    pack win64 x86_64-w64-mingw32
  else
    # wine64 runs no 32-bit test: only the program is built.
    build win32
    check_imports win32 i686-w64-mingw32
    pack win32 i686-w64-mingw32
  fi
done
