#!/usr/bin/env bash
# The demo through ODBC to PostgreSQL: builds the exporter, lays out the small
# two-company sample in ./demo-root-pg (fresh each time), starts a throwaway
# PostgreSQL server, loads the sample's databases into it (one database per
# file), runs one export with VORTA_DATABASE=odbc:... and shows what came out:
# the outbox folder, the activity log and the queue as the server holds them.
# The server is stopped at the end, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${VORTA_BUILD_DIR:-build}
# The release preset, the build the test command makes too (build/ by default).
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorta-xml vorta-store-gen vorta-pg-load

root=$PWD/demo-root-pg
rm -rf "$root"
"$build/vorta-store-gen" --root "$root" --demo

# Runs inside scripts/with-postgres.sh, which exports PGHOST, PGPORT, PGUSER
# and VORTA_PG_ODBC.
demo() {
  echo
  echo "== loading $root into PostgreSQL on 127.0.0.1:$PGPORT"
  "$build/vorta-pg-load" --root "$root"

  local setting="odbc:$VORTA_PG_ODBC;Database={name};UseDeclareFetch=1;Fetch=2000;Protocol=7.4-1"
  echo
  echo "== running vorta-xml with VORTA_DATABASE=$setting"
  local status=0
  env -u VORTA_FORMAT_SETTINGS VORTA_ROOT="$root" VORTA_DATABASE="$setting" \
    "$build/vorta-xml" --verbose || status=$?
  echo "exit status: $status"

  local outbox=$root/QOLT_Nodaris_2/Bandeja_De_Salida
  echo
  echo "== outbox folder $outbox"
  ls -l "$outbox"

  echo
  echo "== activity log (tbl_app_log in database QOLT_Nodaris)"
  psql -d QOLT_Nodaris -Atc 'select id, "desc" from tbl_app_log order by id'

  echo
  echo "== queue rows left in database Centro (the interrupted run's claims and another table's rows)"
  psql -d Centro -Atc 'select tabla, status, count(*) from tbl_web_acciones group by tabla, status order by 1, 2'

  local file
  file=$(ls "$outbox" | grep -F -- _QOLT_Saldos_ | sort | head -n 1 || true)
  if [ -n "$file" ]; then
    echo
    echo "== head of $file"
    head -c 800 "$outbox/$file"
    echo " ..."
  fi
  return "$status"
}
export -f demo
export root build
scripts/with-postgres.sh bash -c demo
