#!/usr/bin/env bash
# A demo run: builds the exporter, lays out a small two-company sample in
# ./demo-root (fresh each time), runs one export over it and shows what came
# out: the outbox folder, the activity log and the start of one file per kind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${VORTA_BUILD_DIR:-build}
# The release preset, the build the test command makes too (build/ by default).
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorta-xml vorta-store-gen

root=$PWD/demo-root
rm -rf "$root"
"$build/vorta-store-gen" --root "$root" --demo

echo
echo "== running vorta-xml with VORTA_ROOT=$root"
status=0
env -u VORTA_FORMAT_SETTINGS VORTA_ROOT="$root" VORTA_STATE_DIR="$root/state" "$build/vorta-xml" || status=$?
echo "exit status: $status"

outbox=$root/QOLT_Nodaris_2/Bandeja_De_Salida
echo
echo "== outbox folder $outbox"
ls -l "$outbox"

echo
echo "== activity log (tbl_app_log)"
sqlite3 "$root/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb" 'select Id, "Desc" from tbl_app_log order by Id'

echo
echo "== queue rows left in Centro.mdb (the interrupted run's claims and another table's rows)"
sqlite3 "$root/QOLT_Tendaro_5/Centro.mdb" \
  'select Tabla, Status, count(*) from tbl_web_acciones group by Tabla, Status'

for infix in _QOLT_Saldos_ _QOLT_Productos_ _QOLT_Existencias_; do
  file=$(ls "$outbox" | grep -F -- "$infix" | sort | head -n 1 || true)
  [ -n "$file" ] || continue
  echo
  echo "== head of $file"
  head -c 1200 "$outbox/$file"
  echo " ..."
done
exit "$status"
