#!/usr/bin/env bash
# Tests the Debian package: builds it, checks its contents (paths, owners,
# modes, the conffile, nothing enabled), verifies the systemd units with
# systemd-analyze against a copy of this machine's unit folder (no running
# systemd needed), and runs the program extracted from the package on the
# demo sample. Usage: scripts/test-package.sh [BUILD_DIR]; BUILD_DIR holds a
# build of this tree with vorta-xml and vorta-store-gen (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

deb=$(VORTA_DEB_BINARY="$build/vorta-xml" scripts/package-deb.sh)
version=$(sed -n 's/^project(vorta_xml VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$deb" = "dist/vorta-xml_${version}_$(dpkg --print-architecture).deb" ] || fail "named $deb"

# Contents: each path with its mode and owner.
dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' > "$work/contents"
for expected in \
  "-rwxr-xr-x root/root ./usr/bin/vorta-xml" \
  "-rw-r--r-- root/root ./usr/share/man/man1/vorta-xml.1.gz" \
  "-rw------- root/root ./etc/default/vorta-xml" \
  "-rw-r--r-- root/root ./lib/systemd/system/vorta-xml.service" \
  "-rw-r--r-- root/root ./lib/systemd/system/vorta-xml.timer"; do
  grep -qxF -- "$expected" "$work/contents" || fail "missing: $expected"
done
! grep -q 'wants' "$work/contents" || fail "a unit is enabled by the package"
[ "$(dpkg-deb --info "$deb" conffiles)" = "/etc/default/vorta-xml" ] || fail "conffiles"
[ "$(dpkg-deb --field "$deb" Package Version | tr '\n' ' ')" = "Package: vorta-xml Version: $version " ] ||
  fail "control fields"
dpkg-deb --field "$deb" Depends | grep -q libsqlite3 || fail "Depends lacks SQLite"
for script in postinst prerm postrm; do
  ! dpkg-deb --info "$deb" "$script" | grep -Eq '^[^#]*(systemctl[^#]* enable|deb-systemd-helper)' ||
    fail "$script enables a unit"
done

# The units, verified in a root that holds the system's units and the package.
verify_root=$work/root
dpkg-deb --extract "$deb" "$verify_root"
mkdir -p "$verify_root/lib/systemd/system"
cp -a /lib/systemd/system/. "$verify_root/lib/systemd/system/"
dpkg-deb --extract "$deb" "$verify_root"  # the package's units over those of an installed one
units=("$verify_root/lib/systemd/system/vorta-xml.service" "$verify_root/lib/systemd/system/vorta-xml.timer")
if ! out=$(systemd-analyze verify --man=no --root="$verify_root" "${units[@]}" 2>&1) || [ -n "$out" ]; then
  fail "systemd-analyze verify: $out"
fi
grep -qx 'Type=oneshot' "${units[0]}" && grep -qx 'PrivateNetwork=yes' "${units[0]}" &&
  grep -qx 'EnvironmentFile=/etc/default/vorta-xml' "${units[0]}" &&
  grep -qx 'StateDirectory=vorta-xml' "${units[0]}" || fail "service settings"
grep -qx 'Persistent=true' "${units[1]}" && grep -qx 'OnCalendar=\*:0/5' "${units[1]}" ||
  fail "timer settings"
[ "$(systemd-analyze calendar '*:0/5' | sed -n 's/^Normalized form: //p')" = '*-*-* *:00/05:00' ] ||
  [ "$(systemd-analyze calendar '*:0/5' | sed -n 's/^Normalized form: //p')" = '*-*-* *:00/5:00' ] ||
  fail "the timer's calendar is not every five minutes"
gzip -t "$verify_root/usr/share/man/man1/vorta-xml.1.gz" || fail "man page"

# The extracted program runs the demo export, and its check passes.
program=$verify_root/usr/bin/vorta-xml
"$build/vorta-store-gen" --root "$work/demo" --demo >/dev/null
env -u VORTA_FORMAT_SETTINGS VORTA_ROOT="$work/demo" VORTA_STATE_DIR="$work/state" "$program" ||
  fail "the demo run failed"
files=$(ls "$work/demo/QOLT_Nodaris_2/Bandeja_De_Salida" | grep -c '\.xml$' || true)
[ "$files" -gt 0 ] || fail "the demo run wrote no file"
logged=$(sqlite3 "$work/demo/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb" \
  "select count(*) from tbl_app_log where \"Desc\" like '% -- Archivo %Creado.'")
[ "$logged" = "$files" ] || fail "$files files but $logged log lines"
VORTA_ROOT="$work/demo" "$program" check >/dev/null || fail "check fails on the demo"
echo "package test: $deb passed ($files demo files)"
