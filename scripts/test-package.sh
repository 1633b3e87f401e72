#!/usr/bin/env bash
# Tests the Debian package: builds it from a build of this tree
# (scripts/package-deb.sh BUILD_DIR), has lintian
# find no error and no warning, checks its contents and the links of its
# documents, verifies the systemd units and their hardening
# (systemd-analyze, offline: no running systemd needed) with the drop-ins the
# documents describe, then installs it on this machine, exports the demo
# store as the system user vorta-xml with the store folders given to it as
# the README says and under the service's umask, reads the metrics file with
# the Prometheus text parser as an unprivileged user, enables the timer,
# upgrades to a second version built here and removes the package with the
# maintainer scripts' systemd calls traced, and purges it, which must leave
# nothing behind but the journals of unfinished exports.
# Usage: scripts/test-package.sh [BUILD_DIR]; BUILD_DIR holds a release
# build of this tree (cmake --preset release; default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
chmod 0755 "$work"  # the user vorta-xml reaches the demo store below it
made_state=no  # whether this test made /var/lib/vorta-xml (removed at its end)
cleanup() {
  if dpkg -s vorta-xml >/dev/null 2>&1; then dpkg -P vorta-xml >/dev/null 2>&1 || true; fi
  if [ "$made_state" = yes ]; then rm -rf /var/lib/vorta-xml; fi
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
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/examples/odbc-network.conf" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/examples/metrics.conf" \
  "-rw-r--r-- root/root ./usr/share/doc/vorta-xml/examples/run-as-root.conf"; do
  grep -qxF -- "$expected" "$work/contents" || fail "missing: $expected"
done
! grep -q 'wants' "$work/contents" || fail "a unit is enabled by the package"
[ "$(dpkg-deb --info "$deb" conffiles)" = "/etc/default/vorta-xml" ] || fail "conffiles"
dpkg-deb --info "$deb" md5sums >/dev/null || fail "no md5sums"
dpkg-deb --field "$deb" Depends | grep -q libsqlite3 || fail "Depends lacks SQLite"
# setfacl, which the README's steps use.
dpkg-deb --field "$deb" Recommends | grep -qw acl || fail "Recommends lacks acl"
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

# The man page names every setting of the README's table.
man=$(zcat "$root/usr/share/man/man1/vorta-xml.1.gz")
for name in $(sed -n 's/^| `\(VORTA_[A-Z_]*\)` |.*/\1/p' README.md); do
  grep -Eq "^\.BR? (.*[ \"])?$name([ \"]|$)" <<<"$man" || fail "the man page lacks $name"
done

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
# The run yields the processor and the disk to the point of sale.
grep -qx 'Nice=10' "${units[0]}" && grep -qx 'IOSchedulingClass=best-effort' "${units[0]}" &&
  grep -qx 'IOSchedulingPriority=7' "${units[0]}" || fail "the service's priority"
unit_umask=$(sed -n 's/^UMask=//p' "${units[0]}")
[ -n "$unit_umask" ] || fail "the service sets no UMask"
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
  "$root/usr/share/doc/vorta-xml/examples/metrics.conf" \
  "$root/etc/systemd/system/vorta-xml.service.d/"
verify "(with the drop-ins)"
# The textfile collector's folder is optional: a machine without it still
# starts the unit.
grep -qx 'ReadWritePaths=-/var/lib/prometheus/node-exporter' \
  "$root/usr/share/doc/vorta-xml/examples/metrics.conf" || fail "metrics.conf's path is not optional"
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

# The maintainer scripts act on systemd only where it runs
# (/run/systemd/system), which it does not here: dpkg runs in a mount
# namespace of its own that has that folder and lets policy-rc.d allow every
# action, with a systemctl ahead on PATH that answers is-enabled from the unit
# files, is-active with "inactive", and writes every other call (the
# deb-systemd-invoke decisions included) to $trace as "<action> <units> @
# <version whose files are installed>".
stubs=$work/stubs
trace=$work/trace
mkdir -p "$stubs"
cat > "$stubs/systemctl" <<STUB
#!/bin/sh
for arg; do
  case \$arg in
    is-enabled) exec /usr/bin/systemctl --root=/ "\$@" ;;
    is-active) exit 3 ;;
  esac
done
words=
for arg; do case \$arg in --*) ;; *) words="\$words \$arg" ;; esac; done
installed=\$(zcat /usr/share/doc/vorta-xml/changelog.gz 2>/dev/null | sed -n '1s/^vorta-xml (\([^)]*\)).*/\1/p')
echo "\${words# } @ \${installed:-none}" >> "$trace"
STUB
printf '#!/bin/sh\nexit 0\n' > "$stubs/policy-rc.d"
chmod 0755 "$stubs/systemctl" "$stubs/policy-rc.d"
# dpkg's output goes to $work/dpkg.log, which a failure shows.
traced_dpkg() {
  : > "$trace"
  unshare --mount --propagation private sh -c '
    if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd; else mount -t tmpfs tmpfs /run; fi &&
      mkdir -p /run/systemd/system || exit 1
    if [ -e /usr/sbin/policy-rc.d ]; then mount --bind "$0/policy-rc.d" /usr/sbin/policy-rc.d || exit 1; fi
    PATH=$0:$PATH exec dpkg "$@"' "$stubs" "$@" > "$work/dpkg.log" 2>&1 ||
    fail "dpkg $*: $(cat "$work/dpkg.log")"
}
expect_trace() {
  local got
  got=$(cat "$trace")
  [ "$got" = "$2" ] || fail "$1: the maintainer scripts called systemctl as
$got
instead of
$2"
}

# A second version of the package, as a repack of the first: its changelog
# (which the trace reads) and its control file name the new version.
repack() {
  local from=$1 version=$2 out=$3 dir=$work/repack
  rm -rf "$dir"
  dpkg-deb --raw-extract "$from" "$dir"
  sed -i "s/^Version: .*/Version: $version/" "$dir/DEBIAN/control"
  local changelog=$dir/usr/share/doc/vorta-xml/changelog.gz
  { printf 'vorta-xml (%s) unstable; urgency=medium\n\n  * Repack.\n\n' "$version"
    printf ' -- QOLT Vorta XML maintainers <vorta-xml@qolt.example>  %s\n\n' "$(date -R)"
    zcat "$changelog"; } | gzip -9n > "$changelog.new"
  mv "$changelog.new" "$changelog"
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum > DEBIAN/md5sums)
  dpkg-deb --root-owner-group --build "$dir" "$out" >/dev/null
}

# Upgraded with the timer enabled: stopped (a run in progress too) while the
# old files are in place, started again after a daemon-reload once the new
# ones are; still enabled.
test_upgrade() {
  local next=$1
  repack "$deb" "$next" "$work/next.deb"
  # The store's own settings survive the upgrade without a question: with no
  # answer to a conffile prompt (standard input closed, the machine's
  # force-confold undone) dpkg would stop half-way with the timer stopped.
  local edit="# edited at the store"
  echo "$edit" >> /etc/default/vorta-xml
  traced_dpkg --refuse-confold -i "$work/next.deb" </dev/null
  grep -qxF "$edit" /etc/default/vorta-xml || fail "the upgrade replaced /etc/default/vorta-xml"
  expect_trace "upgrade" "stop vorta-xml.timer @ $version
stop vorta-xml.service @ $version
daemon-reload @ $next
start vorta-xml.timer @ $next"
  [ -L /etc/systemd/system/timers.target.wants/vorta-xml.timer ] ||
    fail "the timer is no longer enabled after the upgrade"
  [ "$(dpkg-query -W -f '${Version}' vorta-xml)" = "$next" ] || fail "not upgraded to $next"
}

# Removed: the timer stopped, then a run in progress. Purged with the journal
# of an unfinished export in the state folder: the rest goes, the journal is
# kept and named.
test_remove_and_purge() {
  local next=$1
  traced_dpkg -r vorta-xml
  # (debhelper's snippet of each unit reloads once.)
  expect_trace "remove" "stop vorta-xml.timer @ $next
stop vorta-xml.service @ $next
daemon-reload @ none
daemon-reload @ none"
  made_state=yes
  local journal=/var/lib/vorta-xml/claims/empresa001-0123456789abcdef/tbl_Ventas-20270102101500123.journal
  install -d -o vorta-xml -g vorta-xml -m 0700 /var/lib/vorta-xml "${journal%/*}"
  touch /var/lib/vorta-xml/history-x.log "$journal"
  local said
  said=$(dpkg -P vorta-xml 2>&1 >/dev/null) || fail "dpkg -P with a journal: $said"
  [ -f "$journal" ] || fail "dpkg -P deleted the journal of an unfinished export"
  [ "$(ls -A /var/lib/vorta-xml)" = claims ] || fail "dpkg -P left $(ls -A /var/lib/vorta-xml)"
  grep -qF "but for /var/lib/vorta-xml/claims, kept" <<<"$said" && grep -qF "  $journal" <<<"$said" ||
    fail "dpkg -P did not name the journal it kept: $said"
  rm -rf /var/lib/vorta-xml
  made_state=no
}

# Installed on this machine (one package test at a time): the system user,
# the demo exported as that user, the timer enabled, the upgrade, the remove
# and the purge.
exec 9>/tmp/vorta-xml-package-test.lock
flock 9
if dpkg -s vorta-xml >/dev/null 2>&1; then dpkg -P vorta-xml >/dev/null; fi
# A first install starts nothing: the timer is not enabled.
traced_dpkg -i "$deb"
expect_trace "install" "daemon-reload @ $version"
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
# As the service runs it: its user, and its umask.
as_user() {
  setpriv --reuid=vorta-xml --regid=vorta-xml --init-groups env -i PATH=/usr/bin:/bin \
    sh -c 'umask "$0" && exec "$@"' "$unit_umask" "$@"
}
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
# Read as a collector reads it: another unprivileged user.
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i /usr/bin/python3 - \
  "$metrics/vorta-xml.prom" <<'PY' || fail "the metrics file (mode $(stat -c %a "$metrics/vorta-xml.prom"))"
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

# status as a monitoring plugin, from the installed program: each of its four
# states with its exit status and one line. WARNING reads a copy of the
# history whose run ended 15 minutes ago; CRITICAL an empty state folder.
check_plugin_exit_codes() {
  local plugin_state=$work/plugin-state plugin_settings=$work/plugin-settings
  local history out code
  install -d -o vorta-xml -g vorta-xml -m 0700 "$plugin_state"
  sed "s|^VORTA_STATE_DIR=.*|VORTA_STATE_DIR=$plugin_state|" "$settings" > "$plugin_settings"
  chmod 0644 "$plugin_settings"
  plugin() { # expected exit status, expected line (an extended regex), settings, options...
    local expected=$1 line=$2 file=$3
    shift 3
    code=0
    out=$(as_user vorta-xml --settings "$file" status "$@" 2>&1) || code=$?
    [ "$code" = "$expected" ] || fail "status $*: exit $code, not $expected: $out"
    [ "$(wc -l <<<"$out")" = 1 ] && grep -Eqx -- "$line" <<<"$out" || fail "status $*: $out"
  }
  plugin 0 'VORTA-XML OK - .* \| age=[0-9]+s;600;1200;0 companies_failed=0' "$settings" -w 10 -c 20
  plugin 2 'VORTA-XML CRITICAL - no successful run is recorded \| .*' "$plugin_settings" -c 20
  history=$(ls "$state"/history-*.log)
  sed -E "s/^[0-9-]+ [0-9:]+([+-][0-9:]+)?\t/$(date -d '-15 min' '+%F %T%:z')\t/" "$history" \
    > "$plugin_state/${history##*/}"
  chown vorta-xml:vorta-xml "$plugin_state/${history##*/}"
  plugin 1 'VORTA-XML WARNING - .*, more than 10 min \| age=9[0-9][0-9]s;600;1200;0 .*' \
    "$plugin_settings" --warning=10 --max-age=20
  plugin 3 'VORTA-XML UNKNOWN - -w "x" is not a whole number of minutes from 1 to [0-9]+' \
    "$settings" -w x
  plugin 3 'VORTA-XML UNKNOWN - unexpected argument "--warn"' "$settings" --warn 10
}
check_plugin_exit_codes

# Enabled, upgraded, removed, then purged: nothing of the package stays.
systemctl enable vorta-xml.timer >/dev/null 2>&1 || fail "systemctl enable"
[ -L /etc/systemd/system/timers.target.wants/vorta-xml.timer ] || fail "the timer is not enabled"
next=${version%.*}.$((${version##*.} + 1))
test_upgrade "$next"
test_remove_and_purge "$next"
left=$(ls -d /etc/systemd/system/timers.target.wants/vorta-xml.timer /etc/default/vorta-xml \
  /lib/systemd/system/vorta-xml.* /usr/bin/vorta-xml /var/lib/vorta-xml \
  /usr/lib/sysusers.d/vorta-xml.conf /var/lib/systemd/deb-systemd-helper-enabled/*vorta-xml* \
  /var/lib/systemd/deb-systemd-helper-enabled/*/*vorta-xml* 2>/dev/null || true)
[ -z "$left" ] || fail "left after dpkg -P: $left"
echo "package test: $deb passed ($files demo files as vorta-xml; upgraded, removed, purged clean)"
