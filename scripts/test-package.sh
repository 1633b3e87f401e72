#!/usr/bin/env bash
# Tests the Debian package: builds it from a build of this tree
# (scripts/package-deb.sh BUILD_DIR), has lintian
# find no error and no warning, checks its contents and the links of its
# documents, verifies the systemd units and their hardening
# (systemd-analyze, offline: no running systemd needed) with the drop-ins the
# documents describe, then installs it on this machine, exports the demo
# store as the system user vorta-xml with the store folders given to it as
# the README says, reads the metrics file with the Prometheus text parser,
# enables the timer and purges the package, which must leave nothing behind.
# Usage: scripts/test-package.sh [BUILD_DIR]; BUILD_DIR holds a release
# build of this tree (cmake --preset release; default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
chmod 0755 "$work"  # the user vorta-xml reaches the demo store below it
cleanup() {
  if dpkg -s vorta-xml >/dev/null 2>&1; then dpkg -P vorta-xml >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

deb=$(scripts/package-deb.sh "$build")
version=$(sed -n 's/^project(vorta_xml VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$deb" = "dist/vorta-xml_${version}_$(dpkg --print-architecture).deb" ] || fail "named $deb"

# lintian: no error, no warning (an override is explained in the package).
# (Its one info: the Spanish "posible" of the program's fixed log texts.)
out=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $out"
! grep -E '^[EW]:' <<<"$out" || fail "lintian: $out"

# Contents: each path with its mode and owner.
dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' > "$work/contents"
for expected in \
  "-rwxr-xr-x root/root ./usr/bin/vorta-xml" \
  "-rw-r--r-- root/root ./usr/share/man/man1/vorta-xml.1.gz" \
  "-rw------- root/root ./etc/default/vorta-xml" \
  "-rw-r--r-- root/root ./lib/systemd/system/vorta-xml.service" \
  "-rw-r--r-- root/root ./lib/systemd/system/vorta-xml.timer" \
  "-rw-r--r-- root/root ./usr/lib/sysusers.d/vorta-xml.conf" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/copyright" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/changelog.gz" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/README.md" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/docs/format-settings.md" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/examples/root.conf" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/examples/odbc-network.conf"; do
  grep -qxF -- "$expected" "$work/contents" || fail "missing: $expected"
done
! grep -q 'wants' "$work/contents" || fail "a unit is enabled by the package"
[ "$(dpkg-deb --info "$deb" conffiles)" = "/etc/default/vorta-xml" ] || fail "conffiles"
dpkg-deb --info "$deb" md5sums >/dev/null || fail "no md5sums"
dpkg-deb --field "$deb" Depends | grep -q libsqlite3 || fail "Depends lacks SQLite"
for script in postinst prerm postrm; do
  ! dpkg-deb --info "$deb" "$script" | grep -Eq '^[^#]*systemctl[^#]* enable' ||
    fail "$script enables a unit"
done

root=$work/root
dpkg-deb --extract "$deb" "$root"
# Hardening flags of dpkg-buildflags: a PIE with full RELRO and bind-now.
readelf -h "$root/usr/bin/vorta-xml" | grep -q 'DYN (Position-Independent Executable' ||
  fail "not a PIE"
readelf -l "$root/usr/bin/vorta-xml" | grep -q GNU_RELRO || fail "no RELRO"
readelf -d "$root/usr/bin/vorta-xml" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "no BIND_NOW"
# No test-only crash point ships; the check sees those of the test program.
scripts/check-no-crash-points.sh "$root/usr/bin/vorta-xml" || fail "crash points in the program"
scripts/check-no-crash-points.sh --expect-some "$build/vorta-xml-crash-points"

# Every relative link of an installed document leads to an installed file.
while IFS= read -r doc; do
  while IFS= read -r target; do
    target=${target%%#*}
    [ -z "$target" ] && continue
    [ -e "$(dirname "$doc")/$target" ] || fail "${doc#"$root"} links to $target, not installed"
  done < <(grep -o '](\([^)]*\))' "$doc" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*:' || true)
done < <(find "$root/usr/share/doc/vorta-xml" -name '*.md')

# The units, verified in a root that holds the system's units and the
# package, with the documented drop-ins (root folder, network for odbc:).
mkdir -p "$root/etc/systemd/system/vorta-xml.service.d"
cp -a /lib/systemd/system/. "$root/lib/systemd/system/"
dpkg-deb --extract "$deb" "$root"  # the package's units over an installed one's
units=("$root/lib/systemd/system/vorta-xml.service" "$root/lib/systemd/system/vorta-xml.timer")
verify() {
  local out
  if ! out=$(systemd-analyze verify --man=no --root="$root" "${units[@]}" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify $1: $out"
  fi
}
verify "(as shipped)"
grep -qx 'TimeoutStartSec=1h' "${units[0]}" && grep -qx 'User=vorta-xml' "${units[0]}" &&
  grep -qx 'EnvironmentFile=/etc/default/vorta-xml' "${units[0]}" &&
  grep -qx 'StateDirectory=vorta-xml' "${units[0]}" || fail "service settings"
grep -qx 'Persistent=true' "${units[1]}" && grep -qx 'OnCalendar=\*:0/5' "${units[1]}" ||
  fail "timer settings"
exposure() {
  systemd-analyze security --offline=yes --root="$root" --no-pager vorta-xml.service 2>&1 |
    sed -n 's/.*Overall exposure level for vorta-xml.service: \([0-9.]*\).*/\1/p'
}
score=$(exposure)
[ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 3.0) }' || fail "exposure $score > 3.0"
demo=$work/demo
sed "s|^ReadWritePaths=/srv/tienda$|ReadWritePaths=$demo|" \
  "$root/usr/share/doc/vorta-xml/examples/root.conf" \
  > "$root/etc/systemd/system/vorta-xml.service.d/root.conf"
cp "$root/usr/share/doc/vorta-xml/examples/odbc-network.conf" \
  "$root/etc/systemd/system/vorta-xml.service.d/"
verify "(with the drop-ins)"
# What the run writes lies under ReadWritePaths or the state directory.
"$build/vorta-store-gen" --root "$demo" --demo >/dev/null
writable=$(cat "${units[0]}" "$root"/etc/systemd/system/vorta-xml.service.d/*.conf |
  sed -n 's/^ReadWritePaths=-\{0,1\}//p' | tr ' ' '\n')
for path in "$demo/QOLT_Tendaro_5" "$demo/QOLT_Nodaris_2/Db" "$demo/QOLT_Nodaris_2/Bandeja_De_Salida"; do
  covered=no
  for w in $writable; do [[ "$path/" == "$w"/* ]] && covered=yes; done
  [ "$covered" = yes ] || fail "$path is not under ReadWritePaths ($writable)"
done
echo "package test: lintian clean, units verify, exposure $score"

# Installed on this machine (one package test at a time): the system user,
# the demo exported as that user, the timer enabled, then purged.
exec 9>/tmp/vorta-xml-package-test.lock
flock 9
if dpkg -s vorta-xml >/dev/null 2>&1; then dpkg -P vorta-xml >/dev/null; fi
dpkg -i "$deb" >/dev/null || fail "dpkg -i"
getent passwd vorta-xml >/dev/null || fail "no system user vorta-xml"
[ "$(stat -c %a /etc/default/vorta-xml)" = 600 ] || fail "/etc/default/vorta-xml is not 0600"
# The store folders given to the group of the user, as the README says.
chgrp -R vorta-xml "$demo"
chmod -R g+rwX "$demo"
find "$demo" -type d -exec chmod g+s {} +
state=$work/state
install -d -o vorta-xml -g vorta-xml -m 0700 "$state"
metrics=$work/metrics
install -d -o vorta-xml -g vorta-xml "$metrics"
settings=$work/settings
printf 'VORTA_ROOT=%s\nVORTA_STATE_DIR=%s\nVORTA_METRICS_FILE=%s\n' "$demo" "$state" \
  "$metrics/vorta-xml.prom" > "$settings"
chmod 0644 "$settings"
as_user() { setpriv --reuid=vorta-xml --regid=vorta-xml --init-groups env -i PATH=/usr/bin:/bin "$@"; }
as_user vorta-xml --settings "$settings" status --max-age 60 >/dev/null &&
  fail "status --max-age passes before any run"
as_user vorta-xml --settings "$settings" || fail "the demo run as vorta-xml failed"
files=$(ls "$demo/QOLT_Nodaris_2/Bandeja_De_Salida" | grep -c '\.xml$' || true)
[ "$files" -gt 0 ] || fail "the demo run wrote no file"
logged=$(sqlite3 "$demo/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb" \
  "select count(*) from tbl_app_log where \"Desc\" like '% -- Archivo %Creado.'")
[ "$logged" = "$files" ] || fail "$files files but $logged log lines"
as_user vorta-xml --settings "$settings" status --max-age 60 >/dev/null ||
  fail "status --max-age fails after a run"
as_user vorta-xml --settings "$settings" check >/dev/null || fail "check fails on the demo"
/usr/bin/python3 - "$metrics/vorta-xml.prom" <<'PY' || fail "the metrics file"
import sys, time
from prometheus_client.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}
for name in ("vorta_xml_last_run_timestamp_seconds", "vorta_xml_last_success_timestamp_seconds",
             "vorta_xml_last_run_exit_status", "vorta_xml_last_run_duration_seconds",
             "vorta_xml_files_written", "vorta_xml_queue_waiting", "vorta_xml_queue_claimed",
             "vorta_xml_outbox_files", "vorta_xml_outbox_oldest_age_seconds"):
    assert name in families and families[name].type == "gauge" and families[name].documentation, name
success = families["vorta_xml_last_success_timestamp_seconds"].samples[0].value
assert abs(success - time.time()) < 60, success
PY

# Enabled, then purged: nothing of the package stays.
systemctl enable vorta-xml.timer >/dev/null 2>&1 || fail "systemctl enable"
[ -L /etc/systemd/system/timers.target.wants/vorta-xml.timer ] || fail "the timer is not enabled"
dpkg -P vorta-xml >/dev/null || fail "dpkg -P"
left=$(ls -d /etc/systemd/system/timers.target.wants/vorta-xml.timer /etc/default/vorta-xml \
  /lib/systemd/system/vorta-xml.* /usr/bin/vorta-xml /var/lib/vorta-xml \
  /usr/lib/sysusers.d/vorta-xml.conf /var/lib/systemd/deb-systemd-helper-enabled/*vorta-xml* \
  /var/lib/systemd/deb-systemd-helper-enabled/*/*vorta-xml* 2>/dev/null || true)
[ -z "$left" ] || fail "left after dpkg -P: $left"
echo "package test: $deb passed ($files demo files as vorta-xml; purged clean)"
