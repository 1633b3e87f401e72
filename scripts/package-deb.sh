#!/usr/bin/env bash
# Builds the Debian package dist/vorta-xml_<version>_<arch>.deb with
# debhelper from packaging/debian (the debian/ folder of a copy of this tree):
# the program built with dpkg-buildflags (hardening included), its man page,
# the README and documents, the settings file /etc/default/vorta-xml (a
# conffile, root-only because it holds passwords), the system user vorta-xml
# (sysusers.d) and the systemd units vorta-xml.service and vorta-xml.timer
# (installed, not enabled). Prints the path of the package.
# Usage: scripts/package-deb.sh [BUILD_DIR]
#   BUILD_DIR  a build of this tree (the release preset's, build/) whose
#              vorta-xml is packaged instead of building the program again; it
#              must have been made with the build flags dpkg-buildflags gives
#              (the release preset sets them) and hold no crash point.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
build_dir=
if (($# > 0)); then
  build_dir=$(cd "$1" && pwd)
  cache=$build_dir/CMakeCache.txt
  [ -f "$cache" ] && [ -x "$build_dir/vorta-xml" ] ||
    { echo "package-deb: $1 holds no build of vorta-xml" >&2; exit 1; }
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  build_type=$(cache_value CMAKE_BUILD_TYPE | tr a-z A-Z)
  used=" $(cache_value CMAKE_CXX_FLAGS) $(cache_value "CMAKE_CXX_FLAGS_$build_type") $(cache_value CMAKE_EXE_LINKER_FLAGS) "
  # Every flag of the package's build flags but the debug information (the
  # package's program is stripped) and the source path map.
  for flag in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) \
    $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) \
    $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS); do
    case $flag in -g | -ffile-prefix-map=*) continue ;; esac
    [[ "$used" == *" $flag "* ]] ||
      { echo "package-deb: $1 was built without $flag of dpkg-buildflags" >&2; exit 1; }
  done
  scripts/check-no-crash-points.sh "$build_dir/vorta-xml" >&2
fi

version=$(sed -n 's/^project(vorta_xml VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "packaging/debian/changelog is at $changelog_version, CMakeLists.txt at $version" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

# A fixed folder (one build at a time), so that the compiler cache serves the
# next build: the paths are part of what it hashes.
stage=${TMPDIR:-/tmp}/vorta-xml-deb
exec 8>"$stage.lock"
flock 8
rm -rf "$stage"
trap 'rm -rf "$stage"' EXIT
src=$stage/vorta-xml-$version
mkdir -p "$src"
# The tree as it is in this work tree (tracked and new files, no build folders).
git ls-files -z -co --exclude-standard | grep -zv '^packaging/debian/' |
  xargs -0 cp --parents -t "$src" 2>/dev/null || true
cp -r packaging/debian "$src/debian"
# The shared compiler cache, when the caller uses one.
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-} \
  CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-}
(cd "$src" && VORTA_BUILD_DIR=$build_dir DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc >&2)
mkdir -p dist
deb=dist/vorta-xml_${version}_${arch}.deb
mv "$stage/vorta-xml_${version}_${arch}.deb" "$deb"
echo "$deb"
