#!/usr/bin/env bash
# Whole-run benchmark: vorta-xml against the floor program (the same database
# work and durable writes with raw SQLite, no formatting) on the large store at
# scale 1 and 2, each in WAL mode (L1, L2) and in rollback-journal mode (L1-rj,
# L2-rj: the same data), plus the memory of one sale with 1,000,000 movement lines.
# Every run starts from a fresh copy of the generated root. Prints medians.
#
#   BENCH_RUNS   runs per program and store (default 5)
#   BENCH_DIR    where the generated roots and run copies live
#                (default build-release/bench-data; needs about 1 GB)
#   BENCH_REGEN  1 to generate the stores again
#   BENCH_ODBC   0 to leave out store-L through ODBC to PostgreSQL against the
#                SQLite layer (median of BENCH_ODBC_RUNS, default 3, peak RSS
#                and a profile of one ODBC run); it runs beside a throwaway
#                durable server (scripts/with-postgres.sh) when the rest is
#                done; BENCH_ODBC=only runs that alone
#   BENCH_ODBC_ITEMS  the PostgreSQL driver's items for it; several sets
#                separated by blanks are measured side by side
#                (default UseDeclareFetch=1;Fetch=2000;Protocol=7.4-1)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
build=build-release
data=${BENCH_DIR:-$PWD/$build/bench-data}
one_sale_lines=1000000

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorta-xml vorta-store-gen vorta-floor vorta-pg-load \
  >/dev/null
mkdir -p "$data"

# generate NAME ARGS...: the source root $data/NAME, made once.
generate() {
  local name=$1
  shift
  if [ "${BENCH_REGEN:-0}" = 1 ] || [ ! -e "$data/$name/.complete" ]; then
    rm -rf "${data:?}/$name"
    "$build/vorta-store-gen" --root "$data/$name" "$@" >/dev/null
    touch "$data/$name/.complete"
  fi
}
generate L1 --scale 1

# fresh SOURCE: a new copy of the source root at $data/run, on the disk before
# the clock starts so that its write-back does not mix with the run's syncs.
fresh() {
  rm -rf "${data:?}/run"
  cp -a "$data/$1" "$data/run"
  sync -f "$data/run"
}

calc() { awk "BEGIN {printf \"%.6f\", $*}"; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# timed OUT_PREFIX CMD...: runs CMD, appends wall seconds, peak RSS (KiB) and
# CPU seconds (user + system).
timed() {
  local prefix=$1
  shift
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -f '%M %U %S' -o "$data/rss" "$@" >"$data/stdout" 2>"$data/stderr"; then
    echo "failed: $*" >&2
    cat "$data/stderr" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  calc "$end - $start" >>"$prefix.wall"
  echo >>"$prefix.wall"
  tail -n 1 "$data/rss" | awk '{print $1}' >>"$prefix.rss"
  tail -n 1 "$data/rss" | awk '{print $2 + $3}' >>"$prefix.cpu"
}

# sync_share CMD...: the share of one run's wall time spent in fsync/fdatasync,
# both taken from the same run under strace (which slows the traced calls only).
sync_share() {
  local start end
  start=$(date +%s.%N)
  strace -f -w -c -e trace=fsync,fdatasync -o "$data/strace" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  calc "100 * $(awk '$NF == "total" {print $2}' "$data/strace") / ($end - $start)"
}

outbox_bytes() { du -sb "$data/run/QOLT_Nodaris_2/Bandeja_De_Salida" | cut -f1; }

# The CPU seconds the server's finished backends have used: the postmaster
# reaps them, so they add to its children's user and system time. Waits
# until the run's backends are gone.
server_cpu() {
  local pid i
  for ((i = 0; i < 50; i++)); do
    [ "$(psql -d postgres -Atc "select count(*) from pg_stat_activity where datname like 'bench\_%'")" = 0 ] && break
    sleep 0.1
  done
  pid=$(head -n 1 "$VORTA_PG_DIR/data/postmaster.pid")
  calc "$(awk '{print $16 + $17}' "/proc/$pid/stat") / $(getconf CLK_TCK)"
}

# copy_store PREFIX: the loaded store (databases load_*) again as PREFIX*,
# file for file (the same pages, so rows come in the same order), on the disk
# before the clock starts.
copy_store() {
  local name
  for name in $(psql -d postgres -Atc "select substr(datname, 6) from pg_database where datname like 'load\_%'"); do
    psql -d postgres -q -c "drop database if exists \"$1$name\"" \
      -c "create database \"$1$name\" template \"load_$name\" strategy file_copy"
  done
  psql -d postgres -q -c checkpoint
}

# store-L through ODBC to a PostgreSQL copy of it, against the SQLite layer on
# the same store, interleaved (one SQLite run, then one run per item set, per
# round); runs inside scripts/with-postgres.sh (BENCH_ODBC_SECTION=1).
odbc_section() {
  local runs=${BENCH_ODBC_RUNS:-3}
  local -a sets
  read -r -a sets <<<"${BENCH_ODBC_ITEMS:-UseDeclareFetch=1;Fetch=2000;Protocol=7.4-1}"
  local fsync sync_commit
  fsync=$(psql -d postgres -Atc 'show fsync')
  sync_commit=$(psql -d postgres -Atc 'show synchronous_commit')
  rm -f "$data"/L1.sqlite.* "$data"/L1.odbc*
  fresh L1
  "$build/vorta-pg-load" --root "$data/run" --prefix load_ >/dev/null
  echo "== L1 through ODBC to PostgreSQL: $runs rounds" >&2
  local i k before
  for ((i = 1; i <= runs; i++)); do
    fresh L1
    timed "$data/L1.sqlite" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$build/vorta-xml"
    for k in "${!sets[@]}"; do
      fresh L1
      copy_store bench_
      before=$(server_cpu)
      timed "$data/L1.odbc$k" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" \
        VORTA_DATABASE="odbc:$VORTA_PG_ODBC;Database=bench_{name};${sets[$k]}" "$build/vorta-xml"
      calc "$(server_cpu) - $before" >>"$data/L1.odbc$k.server"
      echo >>"$data/L1.odbc$k.server"
    done
  done
  local sqlite_wall wall
  sqlite_wall=$(median <"$data/L1.sqlite.wall")
  printf '\nL1 through ODBC to PostgreSQL (%s rounds, interleaved; medians, RSS the largest)\n' "$runs"
  printf '  server: fsync %s, synchronous_commit %s\n' "$fsync" "$sync_commit"
  printf '  %-48s %8s %8s %8s %11s %11s\n' layer wall_s ratio rss_MiB client_cpu server_cpu
  printf '  %-48s %8.2f %8.2f %8.1f %11.2f %11s\n' sqlite "$sqlite_wall" 1 \
    "$(calc "$(sort -g "$data/L1.sqlite.rss" | tail -n 1) / 1024")" "$(median <"$data/L1.sqlite.cpu")" -
  for k in "${!sets[@]}"; do
    wall=$(median <"$data/L1.odbc$k.wall")
    printf '  %-48s %8.2f %8.2f %8.1f %11.2f %11.2f\n' "odbc: ${sets[$k]}" "$wall" \
      "$(calc "$wall / $sqlite_wall")" "$(calc "$(sort -g "$data/L1.odbc$k.rss" | tail -n 1) / 1024")" \
      "$(median <"$data/L1.odbc$k.cpu")" "$(median <"$data/L1.odbc$k.server")"
  done
  printf '  each run, wall s: sqlite %s' "$(paste -sd' ' "$data/L1.sqlite.wall")"
  for k in "${!sets[@]}"; do printf '; set %s: %s' "$((k + 1))" "$(paste -sd' ' "$data/L1.odbc$k.wall")"; done
  printf '\n'
  if command -v perf >/dev/null; then
    fresh L1
    copy_store bench_
    local start end
    start=$(date +%s.%N)
    VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" VORTA_DATABASE="odbc:$VORTA_PG_ODBC;Database=bench_{name};${sets[0]}" \
      perf record -q -F 499 -g -o "$data/odbc.perf" -- "$build/vorta-xml" >/dev/null 2>&1
    end=$(date +%s.%N)
    # awk, not head: the report must be read to its end, or pipefail stops the script.
    printf '  profile of one ODBC run, first set (%.1f s under perf), the client process:\n' \
      "$(calc "$end - $start")"
    perf report -i "$data/odbc.perf" --stdio --no-children --sort dso 2>/dev/null |
      grep -E '^ +[0-9.]+%' | awk 'NR <= 8' | sed 's/ *$//; s/^/  /'
    perf report -i "$data/odbc.perf" --stdio --no-children --sort dso,symbol 2>/dev/null |
      grep -E '^ +[0-9.]+%' | awk 'NR <= 15' | sed 's/ *-  *- *$//; s/ *$//; s/^/  /'
  fi
  rm -rf "${data:?}/run"
}

if [ "${BENCH_ODBC_SECTION:-0}" = 1 ]; then
  odbc_section
  exit 0
fi
if [ "${BENCH_ODBC:-1}" = only ]; then
  BENCH_ODBC_SECTION=1 BENCH_DIR="$data" exec scripts/with-postgres.sh "$0"
fi
generate L2 --scale 2
generate L1-rj --scale 1 --rollback-journal
generate L2-rj --scale 2 --rollback-journal
generate one-sale --one-sale-lines "$one_sale_lines"

declare -A result
for store in L1 L2 L1-rj L2-rj; do
  rm -f "$data"/$store.*.wall "$data"/$store.*.rss "$data"/$store.*.cpu
  echo "== $store: $runs runs each" >&2
  for ((i = 1; i <= runs; i++)); do
    fresh $store
    timed "$data/$store.xml" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$build/vorta-xml"
    if ((i == 1)); then
      bytes=$(outbox_bytes)
      rm -rf "${data:?}/ref-$store"
      mv "$data/run" "$data/ref-$store"
    fi
    fresh $store
    timed "$data/$store.floor" "$build/vorta-floor" --root "$data/run" --sizes-from "$data/ref-$store"
    items=$(awk -F'[ =]' '/^files=/ {print $6 + $8}' "$data/stdout")
  done
  xml_wall=$(median <"$data/$store.xml.wall")
  floor_wall=$(median <"$data/$store.floor.wall")
  result[$store.xml_wall]=$xml_wall
  xml_sync=n/a floor_sync=n/a
  if command -v strace >/dev/null; then
    fresh $store
    xml_sync=$(sync_share env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$build/vorta-xml")
    fresh $store
    floor_sync=$(sync_share "$build/vorta-floor" --root "$data/run" --sizes-from "$data/ref-$store")
  fi
  printf '\n%s: %s files, %s bytes, %s records and lines\n' $store \
    "$(ls "$data/ref-$store/QOLT_Nodaris_2/Bandeja_De_Salida" | wc -l)" "$bytes" "$items"
  printf '  %-10s %9s %12s %9s %10s %12s\n' program wall_s items/s MB/s rss_MiB sync_share
  for prog in xml floor; do
    wall=$(median <"$data/$store.$prog.wall")
    rss=$(median <"$data/$store.$prog.rss")
    if [ $prog = xml ]; then sync=$xml_sync; else sync=$floor_sync; fi
    share=n/a
    [ "$sync" = n/a ] || share=$(printf '%.0f%%' "$sync")
    printf '  %-10s %9.3f %12.0f %9.1f %10.1f %12s\n' "$([ $prog = xml ] && echo vorta-xml || echo floor)" \
      "$wall" "$(calc "$items / $wall")" "$(calc "$bytes / $wall / 1048576")" \
      "$(calc "$rss / 1024")" "$share"
  done
  printf '  vorta-xml / floor: %.2f\n' "$(calc "$xml_wall / $floor_wall")"
done
printf '\nscale 2 / scale 1 (vorta-xml): %.2f\n' "$(calc "${result[L2.xml_wall]} / ${result[L1.xml_wall]}")"
printf 'rollback journal / WAL (vorta-xml): %.2f at scale 1, %.2f at scale 2\n' \
  "$(calc "${result[L1-rj.xml_wall]} / ${result[L1.xml_wall]}")" \
  "$(calc "${result[L2-rj.xml_wall]} / ${result[L2.xml_wall]}")"

rm -f "$data"/one-sale.xml.wall "$data"/one-sale.xml.rss "$data"/one-sale.xml.cpu
fresh one-sale
timed "$data/one-sale.xml" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$build/vorta-xml"
printf 'one sale with %s movement lines: %.2f s, peak RSS %.1f MiB\n' "$one_sale_lines" \
  "$(cat "$data/one-sale.xml.wall")" "$(calc "$(cat "$data/one-sale.xml.rss") / 1024")"
rm -rf "${data:?}/run"

if [ "${BENCH_ODBC:-1}" = 1 ]; then
  BENCH_ODBC_SECTION=1 BENCH_DIR="$data" scripts/with-postgres.sh "$0"
fi
