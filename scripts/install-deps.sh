#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when they are missing. Runs as root (or through sudo) on Debian 12.
set -euo pipefail
# dpkg-dev, debhelper, lintian and systemd: building the Debian package,
# checking it and verifying its units; python3-prometheus-client: the
# Prometheus text parser the package test reads the metrics file with;
# prometheus: its promtool lints the metrics file and the documented alert
# rules in the tests (the package also brings the server, which Debian
# enables; nothing here needs it running).
# ninja-build: the generator of the presets (CMakePresets.json).
packages=(g++ cmake make ninja-build libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev sqlite3 time
          dpkg-dev debhelper lintian systemd python3-prometheus-client prometheus)
# The ODBC layer: the driver manager, the SQLite and PostgreSQL drivers, and a
# PostgreSQL server (with its client library) for its tests and demo.
packages+=(unixodbc-dev libsqliteodbc odbc-postgresql postgresql libpq-dev pkg-config)
# The Windows builds: MinGW-w64 compilers of the -posix thread model,
# GoogleTest's sources, zip, unzip and xmllint; wine64 runs the 64-bit tests. wine32 is
# kept off (apt's "wine32-"): with it installed beside wine64, Wine starts no program here.
# locales: localedef and the locale sources for the locale tests.
# binutils-mingw-w64 gives windres, which puts the version resource and the
# manifest into the exe.
packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
           binutils-mingw-w64-i686 googletest wine64 zip unzip libxml2-utils locales)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" wine32-
fi
