#!/usr/bin/env bash
# Runs the Linux build and the 64-bit Windows build under wine64 on two copies
# of the same generated store roots and checks that they publish the same
# files (names compared without their stamps), log the same lines (times
# aside) and leave the same queue rows. Run by scripts/test-windows.sh while
# its wineserver runs; needs build/ (Linux, with the benchmark tools) and
# build-win64/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j"$(nproc)" --target vorta-xml vorta-store-gen >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same format settings for both (the two platforms' locales differ).
settings=$work/format-settings.txt
printf '%s\n' 'DecimalSeparator=,' 'DateSeparator=-' 'TimeSeparator=.' \
  'ShortDateFormat=dd/MM/yyyy' 'LongTimeFormat=hh:mm:ss' >"$settings"

# A Linux path as the Windows program sees it: drive Z: is the host's root.
windows_path() { echo "Z:${1//\//\\}"; }

# The outbox file names with the 17-digit stamps masked, the files' contents
# in name order, the log lines with the time prefix and stamps masked, and
# every queue table left behind.
summary() {
  local root=$1 outbox=$1/QOLT_Nodaris_2/Bandeja_De_Salida file
  (cd "$outbox" && ls | sort) | sed -E 's/[0-9]{17}\.xml$/<stamp>.xml/'
  for file in $(cd "$outbox" && ls | sort); do
    sha256sum <"$outbox/$file"
  done
  sqlite3 "$root/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb" 'select "Desc" from tbl_app_log order by Id' |
    sed -E 's/^[0-9]{2}-[^ ]+-[0-9]{4} [0-9]{2}\.[0-9]{2}/<time>/; s/[0-9]{17}\.xml/<stamp>.xml/'
  for file in "$root"/QOLT_Tendaro_5/*.mdb; do
    echo "== ${file##*/}"
    sqlite3 "$file" 'select Id, Tabla, Accion, substr(Status, 1, 3) from tbl_web_acciones
                     order by Tabla, Id' 2>/dev/null || true
  done
}

compare() {  # compare <name> <store-gen options...>
  local name=$1
  shift
  build/vorta-store-gen --root "$work/$name-linux" "$@" >/dev/null
  cp -a "$work/$name-linux" "$work/$name-wine"
  local linux_status=0 wine_status=0
  VORTA_ROOT=$work/$name-linux VORTA_FORMAT_SETTINGS=$settings VORTA_DATABASE=sqlite \
    build/vorta-xml 2>"$work/$name-linux.err" || linux_status=$?
  VORTA_ROOT=$(windows_path "$work/$name-wine") VORTA_FORMAT_SETTINGS=$(windows_path "$settings") \
    VORTA_DATABASE=sqlite /usr/lib/wine/wine64 build-win64/vorta-xml.exe \
    </dev/null 2>"$work/$name-wine.err" || wine_status=$?
  summary "$work/$name-linux" >"$work/$name-linux.txt"
  summary "$work/$name-wine" >"$work/$name-wine.txt"
  local files
  files=$(ls "$work/$name-linux/QOLT_Nodaris_2/Bandeja_De_Salida" | wc -l)
  if [ "$linux_status" != "$wine_status" ] ||
    ! diff <(tr -d '\r' <"$work/$name-linux.err") <(tr -d '\r' <"$work/$name-wine.err") ||
    ! diff "$work/$name-linux.txt" "$work/$name-wine.txt"; then
    echo "Linux and Windows builds differ on the $name store (exit $linux_status / $wine_status)"
    exit 1
  fi
  echo "$name store: the same $files files, log and queue from Linux and from wine64"
}

compare demo --demo
compare small --scale 0.01 --seed 7
