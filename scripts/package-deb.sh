#!/usr/bin/env bash
# Builds the Debian package dist/vorta-xml_<version>_<arch>.deb: the program
# (/usr/bin/vorta-xml), its man page, the settings file /etc/default/vorta-xml
# (a conffile, root-only because it holds passwords) and the systemd units
# vorta-xml.service and vorta-xml.timer (installed, not enabled).
# Prints the path of the package. VORTA_DEB_BINARY names a program already
# built from this tree (the test command passes its own); otherwise a Release
# build is made in build-deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2

version=$(sed -n 's/^project(vorta_xml VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
binary=${VORTA_DEB_BINARY:-}
if [ -z "$binary" ]; then
  cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF -DVORTA_BENCH=OFF >&2
  cmake --build build-deb -j"$(nproc)" --target vorta-xml >&2
  binary=build-deb/vorta-xml
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/vorta-xml
install -D -m 0755 "$binary" "$root/usr/bin/vorta-xml"
strip --strip-unneeded "$root/usr/bin/vorta-xml"
install -d -m 0755 "$root/usr/share/man/man1"
gzip -9n < docs/vorta-xml.1 > "$root/usr/share/man/man1/vorta-xml.1.gz"
chmod 0644 "$root/usr/share/man/man1/vorta-xml.1.gz"
install -D -m 0644 README.md "$root/usr/share/doc/vorta-xml/README.md"
install -D -m 0644 docs/operator-json.md "$root/usr/share/doc/vorta-xml/operator-json.md"
install -D -m 0600 packaging/debian/default "$root/etc/default/vorta-xml"
install -D -m 0644 packaging/debian/vorta-xml.service "$root/lib/systemd/system/vorta-xml.service"
install -D -m 0644 packaging/debian/vorta-xml.timer "$root/lib/systemd/system/vorta-xml.timer"

# The shared libraries the program needs, as dpkg-shlibdeps finds them.
mkdir -p "$stage/debian"
printf 'Source: vorta-xml\n\nPackage: vorta-xml\nArchitecture: any\n' > "$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O vorta-xml/usr/bin/vorta-xml 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')

install -d -m 0755 "$root/DEBIAN"
for script in postinst prerm postrm; do
  install -m 0755 "packaging/debian/$script" "$root/DEBIAN/$script"
done
echo /etc/default/vorta-xml > "$root/DEBIAN/conffiles"
cat > "$root/DEBIAN/control" <<CONTROL
Package: vorta-xml
Version: $version
Architecture: $arch
Maintainer: vorta-xml maintainers <root@localhost>
Depends: $depends
Section: misc
Priority: optional
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Description: exports a point of sale's queued changes as XML batch files
 Each run reads the point-of-sale databases of every company, claims the
 changes queued for publication, writes them as XML batch files into the
 outbox folder of the data-center installation, logs every file and retires
 the claimed rows. A systemd timer (not enabled on install) runs it every
 five minutes; status and check tell an operator what waits and what would
 fail.
CONTROL

mkdir -p dist
deb=dist/vorta-xml_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >&2
echo "$deb"
