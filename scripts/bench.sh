#!/usr/bin/env bash
# Whole-run benchmark: vorta-xml against the floor program (the same database
# work and durable writes with raw SQLite, no formatting), both its per-file
# form and its grouped form (--grouped), on the large store at scale 1 and 2,
# each in WAL mode (L1, L2) and in rollback-journal mode (L1-rj, L2-rj: the
# same data), with the syncs per file of each program; then the peak RSS of
# vorta-xml by scale and with 1,000,000 queued sales, and the memory of one
# sale with 1,000,000 movement lines. Every run starts from a fresh copy of the
# generated root; the copies are set aside after their run and deleted after
# each store's runs, so that no timed run follows a large delete (on tmpfs
# they are deleted at once). Prints medians.
#
#   BENCH_RUNS   runs per program and store (default 5)
#   BENCH_DIR    where the generated roots and run copies live
#                (default build-release/bench-data; needs about 1 GB for the
#                roots and the run copies of one store, up to 12 GB at scale 2
#                with 5 runs, and 4 GB for the memory section's stores; on
#                tmpfs about 3 GB)
#   BENCH_REGEN  1 to generate the stores again
#   BENCH_GROUP  the group bounds of the grouped floor, FILES[,BYTES[K|M|G]]
#                (default: the floor's own, 32 files or 64 MiB)
#   BENCH_RSS    0 to leave out the peak RSS of vorta-xml by scale and with a
#                long queue (one run each); only to run that alone
#   BENCH_RSS_SCALES  the scales of it (default "0.25 1 2 4")
#   BENCH_QUEUED_SALES  the queued sales of one movement line each of its
#                long-queue store (default 1000000)
#   BENCH_ODBC   0 to leave out store-L through ODBC to PostgreSQL against the
#                SQLite layer (median of BENCH_ODBC_RUNS, default 3, peak RSS
#                and a profile of one ODBC run: by library, by symbol and by
#                the ODBC call the samples fall in); it runs beside a throwaway
#                durable server (scripts/with-postgres.sh) when the rest is
#                done; BENCH_ODBC=only runs that alone
#   BENCH_ODBC_ITEMS  the PostgreSQL driver's items for it; several sets
#                separated by blanks are measured side by side
#                (default UseDeclareFetch=1;Fetch=2000;Protocol=7.4-1)
#   BENCH_STORES the SQLite stores to measure (default "L1 L2 L1-rj L2-rj")
#   BENCH_BASELINE  the Release build folder of another version of vorta-xml
#                (its own vorta-xml and vorta-floor), run interleaved beside
#                this one on every store and layer, for ratios taken in the
#                same session
#
# vorta-xml runs with --verbose: the statements it ran on the company
# databases are reported per run beside the times (n/a for a version that
# does not count them). The syncs per file are counted from outside (strace)
# on one more run of each program; the floor also counts its own (--syncs:
# fdatasync and fsync calls and database commits).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
build=build-release
data=${BENCH_DIR:-$PWD/$build/bench-data}
one_sale_lines=1000000

# The flags of the release preset, those of the shipped binary.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVORTA_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target vorta-xml vorta-store-gen vorta-floor vorta-pg-load \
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
[ "${BENCH_RSS:-1}" = only ] || generate L1 --scale 1

# fresh SOURCE: a new copy of the source root at $data/run, on the disk before
# the clock starts so that its write-back does not mix with the run's syncs.
# An earlier copy is set aside, not deleted: creating many files right after
# deleting many is slow on some disks (online discard).
fresh() {
  set_aside
  cp -a "$data/$1" "$data/run"
  sync -f "$data/run"
}
# set_aside: moves the last run's copy into $data/trash (on tmpfs, where a
# delete costs the next files nothing, deletes it at once).
set_aside() {
  if [ -e "$data/run" ] && [ "$(stat -f -c %T "$data")" = tmpfs ]; then
    rm -rf "${data:?}/run"
  elif [ -e "$data/run" ]; then
    mkdir -p "$data/trash"
    mv "$data/run" "$data/trash/run.$(date +%s%N)"
  fi
}
# empty_trash: deletes the copies set aside, between timed sections, and waits
# until the deletes are on the disk.
empty_trash() {
  set_aside
  rm -rf "${data:?}/trash"
  sync -f "$data"
}

calc() { awk "BEGIN {printf \"%.6f\", $*}"; }
# The statements of the last vorta-xml run: the sum of its per-company counts.
statements() {
  { grep -oE '[0-9]+ statements?$' "$data/stderr" || true; } |
    awk '{s += $1} END {print (NR ? s : "n/a")}'
}
baseline=${BENCH_BASELINE:-}
[ -z "$baseline" ] || baseline=$(cd "$baseline" && pwd)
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
# Leaves in $data/strace-calls the calls of fsync, fdatasync and
# sync_file_range, and the files of the run's outbox.
sync_share() {
  local start end
  start=$(date +%s.%N)
  strace -f -w -c -e trace=fsync,fdatasync,sync_file_range -o "$data/strace" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  # Each syscall line of the summary: % time, seconds, usecs/call, calls,
  # [errors,] syscall; the calls are the fourth field either way.
  awk -v files="$(find "$data/run/QOLT_Nodaris_2/Bandeja_De_Salida" -type f | wc -l)" '
    $NF == "fsync" || $NF == "fdatasync" {syncs += $4}
    $NF == "sync_file_range" {ranges += $4}
    END {print syncs + 0, ranges + 0, files}' "$data/strace" >"$data/strace-calls"
  calc "100 * $(awk '$NF == "total" {print $2}' "$data/strace") / ($end - $start)"
}
# per_file COUNT: COUNT per file of the last strace run, or n/a.
per_file() {
  awk -v n="$1" '{printf "%.2f", $3 ? n / $3 : 0}' "$data/strace-calls"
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
  local -a versions=(this)
  [ -z "$baseline" ] || versions=(base this)
  rm -f "$data"/L1.sqlite.* "$data"/L1.odbc* "$data"/L1.base.*
  fresh L1
  "$build/vorta-pg-load" --root "$data/run" --prefix load_ >/dev/null
  echo "== L1 through ODBC to PostgreSQL: $runs rounds" >&2
  local i k before
  for ((i = 1; i <= runs; i++)); do
    for version in "${versions[@]}"; do
      local bin=$build tag=""
      [ "$version" = base ] && bin=$baseline/ tag=.base
      bin=${bin%/}
      fresh L1
      timed "$data/L1$tag.sqlite" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$bin/vorta-xml" --verbose
      statements >>"$data/L1$tag.sqlite.statements"
      for k in "${!sets[@]}"; do
        fresh L1
        copy_store bench_
        before=$(server_cpu)
        timed "$data/L1$tag.odbc$k" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" \
          VORTA_DATABASE="odbc:$VORTA_PG_ODBC;Database=bench_{name};${sets[$k]}" "$bin/vorta-xml" --verbose
        statements >>"$data/L1$tag.odbc$k.statements"
        calc "$(server_cpu) - $before" >>"$data/L1$tag.odbc$k.server"
        echo >>"$data/L1$tag.odbc$k.server"
      done
    done
  done
  local sqlite_wall wall tag
  for version in "${versions[@]}"; do
    tag=""
    [ "$version" = base ] && tag=.base
    sqlite_wall=$(median <"$data/L1$tag.sqlite.wall")
    printf '\nL1 through ODBC to PostgreSQL, %s (%s rounds, interleaved; medians, RSS the largest)\n' \
      "$([ "$version" = base ] && echo "baseline $baseline" || echo "this build")" "$runs"
    printf '  server: fsync %s, synchronous_commit %s; load average %s\n' "$fsync" "$sync_commit" \
      "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '  %-48s %8s %8s %8s %11s %11s %11s\n' layer wall_s ratio rss_MiB client_cpu server_cpu statements
    printf '  %-48s %8.2f %8.2f %8.1f %11.2f %11s %11s\n' sqlite "$sqlite_wall" 1 \
      "$(calc "$(sort -g "$data/L1$tag.sqlite.rss" | tail -n 1) / 1024")" \
      "$(median <"$data/L1$tag.sqlite.cpu")" - "$(tail -n 1 "$data/L1$tag.sqlite.statements")"
    for k in "${!sets[@]}"; do
      wall=$(median <"$data/L1$tag.odbc$k.wall")
      printf '  %-48s %8.2f %8.2f %8.1f %11.2f %11.2f %11s\n' "odbc: ${sets[$k]}" "$wall" \
        "$(calc "$wall / $sqlite_wall")" "$(calc "$(sort -g "$data/L1$tag.odbc$k.rss" | tail -n 1) / 1024")" \
        "$(median <"$data/L1$tag.odbc$k.cpu")" "$(median <"$data/L1$tag.odbc$k.server")" \
        "$(tail -n 1 "$data/L1$tag.odbc$k.statements")"
    done
    printf '  each run, wall s: sqlite %s' "$(paste -sd' ' "$data/L1$tag.sqlite.wall")"
    for k in "${!sets[@]}"; do printf '; set %s: %s' "$((k + 1))" "$(paste -sd' ' "$data/L1$tag.odbc$k.wall")"; done
    printf '\n'
  done
  if command -v perf >/dev/null; then
    fresh L1
    copy_store bench_
    local start end
    start=$(date +%s.%N)
    VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" VORTA_DATABASE="odbc:$VORTA_PG_ODBC;Database=bench_{name};${sets[0]}" \
      perf record -q -F 199 --call-graph dwarf,16384 -o "$data/odbc.perf" -- "$build/vorta-xml" >/dev/null 2>&1
    end=$(date +%s.%N)
    # awk, not head: the report must be read to its end, or pipefail stops the script.
    printf '  profile of one ODBC run, first set (%.1f s under perf), the client process:\n' \
      "$(calc "$end - $start")"
    perf report -i "$data/odbc.perf" --stdio --no-children --sort dso 2>/dev/null |
      grep -E '^ +[0-9.]+%' | awk 'NR <= 8' | sed 's/ *$//; s/^/  /'
    perf report -i "$data/odbc.perf" --stdio --no-children --sort dso,symbol 2>/dev/null |
      grep -E '^ +[0-9.]+%' | awk 'NR <= 15' | sed 's/ *-  *- *$//; s/ *$//; s/^/  /'
    # The same samples by the ODBC call of ours they fall in (the outermost
    # driver-manager entry of each stack: what the driver, libpq and the C
    # library under it cost per kind of call), the rest outside any ODBC call.
    printf '  the same samples by the ODBC call they fall in:\n'
    perf script -i "$data/odbc.perf" -F ip,sym,dso 2>/dev/null | awk '
      function close_sample() { if (seen) { n++; count[call == "" ? "outside ODBC calls" : call]++ } seen = 0; call = "" }
      NF == 0 { close_sample(); next }
      { seen = 1 }
      /\(.*libodbc\.so[^)]*\)$/ && $2 ~ /^SQL/ { call = $2 }
      END {
        close_sample()
        for (c in count) printf "  %6.2f%%  %s\n", 100 * count[c] / n, c
      }' | sort -rn | awk 'NR <= 8'
  fi
  empty_trash
}

if [ "${BENCH_ODBC_SECTION:-0}" = 1 ]; then
  odbc_section
  exit 0
fi
if [ "${BENCH_ODBC:-1}" = only ]; then
  BENCH_ODBC_SECTION=1 BENCH_DIR="$data" exec scripts/with-postgres.sh "$0"
fi

# The peak RSS of vorta-xml, one run per store: the large store at each of
# BENCH_RSS_SCALES, and BENCH_QUEUED_SALES queued sales of one line each.
rss_section() {
  local queued=${BENCH_QUEUED_SALES:-1000000} scale name
  local -a names=()
  for scale in ${BENCH_RSS_SCALES:-0.25 1 2 4}; do
    generate "L$scale" --scale "$scale"
    names+=("L$scale")
  done
  generate "queue-$queued" --queued-sales "$queued"
  names+=("queue-$queued")
  printf '\npeak RSS of vorta-xml, one run each; load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  %-32s %9s %9s %7s %10s\n' store wall_s cpu_s files rss_MiB
  for name in "${names[@]}"; do
    rm -f "$data/rss-$name".*
    fresh "$name"
    # shellcheck disable=SC2046
    timed "$data/rss-$name" $(prog_cmd xml)
    printf '  %-32s %9.2f %9.2f %7s %10.1f\n' \
      "$(case $name in queue-*) echo "${name#queue-} queued sales, 1 line each" ;; *) echo "scale ${name#L}" ;; esac)" \
      "$(cat "$data/rss-$name.wall")" "$(cat "$data/rss-$name.cpu")" \
      "$(find "$data/run/QOLT_Nodaris_2/Bandeja_De_Salida" -type f | wc -l)" \
      "$(calc "$(cat "$data/rss-$name.rss") / 1024")"
    set_aside
  done
  empty_trash
}

grouped=--grouped${BENCH_GROUP:+=$BENCH_GROUP}
# prog_cmd PROG STORE: the command line of one program on the run copy: xml,
# floor (per file), gfloor (grouped), base-xml and base-floor (the baseline's).
prog_cmd() {
  local bin=$build
  case $1 in base-*) bin=$baseline ;; esac
  case $1 in
    *xml) echo env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$bin/vorta-xml" --verbose ;;
    base-floor) echo "$bin/vorta-floor" --root "$data/run" --sizes-from "$data/ref-$2" ;;
    floor) echo "$bin/vorta-floor" --root "$data/run" --sizes-from "$data/ref-$2" --syncs ;;
    gfloor) echo "$bin/vorta-floor" --root "$data/run" --sizes-from "$data/ref-$2" --syncs "$grouped" ;;
  esac
}
prog_name() {
  case $1 in
    xml) echo vorta-xml ;;
    floor) echo floor ;;
    gfloor) echo grouped floor ;;
    base-xml) echo base vorta-xml ;;
    base-floor) echo base floor ;;
  esac
}

if [ "${BENCH_RSS:-1}" = only ]; then
  rss_section
  exit 0
fi

for store in ${BENCH_STORES:-L1 L2 L1-rj L2-rj}; do
  case $store in
    L2) generate L2 --scale 2 ;;
    L1-rj) generate L1-rj --scale 1 --rollback-journal ;;
    L2-rj) generate L2-rj --scale 2 --rollback-journal ;;
  esac
done
generate one-sale --one-sale-lines "$one_sale_lines"

declare -A result
stores=${BENCH_STORES:-L1 L2 L1-rj L2-rj}
progs=(xml floor gfloor)
[ -z "$baseline" ] || progs=(xml floor gfloor base-xml base-floor)
ratio() { calc "$(median <"$data/$1.$2.$4") / $(median <"$data/$1.$3.$4")"; }
for store in $stores; do
  rm -f "$data"/$store.*.wall "$data"/$store.*.rss "$data"/$store.*.cpu "$data"/$store.*.statements \
    "$data"/$store.*.own
  echo "== $store: $runs runs each" >&2
  for ((i = 1; i <= runs; i++)); do
    for prog in "${progs[@]}"; do
      fresh $store
      # shellcheck disable=SC2046
      timed "$data/$store.$prog" $(prog_cmd $prog $store)
      case $prog in
        *xml) statements >>"$data/$store.$prog.statements" ;;
        *floor) items=$(awk -F'[ =]' '/^files=/ {print $6 + $8}' "$data/stdout") ;;
      esac
      case $prog in
        floor | gfloor) awk -F'[ =]' '/^syncs=/ {print $4}' "$data/stdout" >>"$data/$store.$prog.own" ;;
      esac
      if ((i == 1)) && [ $prog = xml ]; then
        bytes=$(outbox_bytes)
        if [ -e "$data/ref-$store" ]; then
          mkdir -p "$data/trash"
          mv "$data/ref-$store" "$data/trash/ref-$store.$(date +%s%N)"
        fi
        mv "$data/run" "$data/ref-$store"
      fi
    done
  done
  xml_wall=$(median <"$data/$store.xml.wall")
  floor_wall=$(median <"$data/$store.floor.wall")
  result[$store.xml_wall]=$xml_wall
  declare -A share=() syncs=() ranges=()
  for prog in xml floor gfloor; do
    share[$prog]=n/a syncs[$prog]=n/a ranges[$prog]=n/a
    if command -v strace >/dev/null; then
      fresh $store
      # shellcheck disable=SC2046
      share[$prog]=$(printf '%.0f%%' "$(sync_share $(prog_cmd $prog $store))")
      syncs[$prog]=$(per_file "$(cut -d' ' -f1 "$data/strace-calls")")
      ranges[$prog]=$(per_file "$(cut -d' ' -f2 "$data/strace-calls")")
    fi
  done
  printf '\n%s: %s files, %s bytes, %s records and lines; load average %s\n' $store \
    "$(ls "$data/ref-$store/QOLT_Nodaris_2/Bandeja_De_Salida" | wc -l)" "$bytes" "$items" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  %-15s %9s %8s %12s %9s %10s %12s %10s %11s %11s\n' program wall_s cpu_s items/s MB/s \
    rss_MiB sync_share syncs/file ranges/file statements
  for prog in "${progs[@]}"; do
    wall=$(median <"$data/$store.$prog.wall")
    rss=$(median <"$data/$store.$prog.rss")
    count=-
    [ -e "$data/$store.$prog.statements" ] && count=$(tail -n 1 "$data/$store.$prog.statements")
    printf '  %-15s %9.3f %8.2f %12.0f %9.1f %10.1f %12s %10s %11s %11s\n' "$(prog_name $prog)" \
      "$wall" "$(median <"$data/$store.$prog.cpu")" "$(calc "$items / $wall")" \
      "$(calc "$bytes / $wall / 1048576")" "$(calc "$rss / 1024")" "${share[$prog]:-n/a}" \
      "${syncs[$prog]:-n/a}" "${ranges[$prog]:-n/a}" "$count"
  done
  printf '  vorta-xml / floor: %.2f\n' "$(calc "$xml_wall / $floor_wall")"
  printf '  vorta-xml / grouped floor: %.2f; grouped floor / floor: %.2f\n' \
    "$(ratio $store xml gfloor wall)" "$(ratio $store gfloor floor wall)"
  printf '  CPU: vorta-xml / floor %.2f, vorta-xml / grouped floor %.2f, grouped floor / floor %.2f\n' \
    "$(ratio $store xml floor cpu)" "$(ratio $store xml gfloor cpu)" "$(ratio $store gfloor floor cpu)"
  printf "  syncs per file, the floor's own count: floor %s, grouped floor %s\n" \
    "$(tail -n 1 "$data/$store.floor.own")" "$(tail -n 1 "$data/$store.gfloor.own")"
  printf '  each run, wall s:'
  for prog in "${progs[@]}"; do printf ' %s %s;' "$(prog_name $prog)" "$(paste -sd' ' "$data/$store.$prog.wall")"; done
  printf '\n'
  result[$store.summary]=$(printf '%-7s %9.2f %9.2f %9.2f %7.2f %7.2f %7.2f %9s %9s %9s' $store \
    "$(calc "$xml_wall / $floor_wall")" "$(ratio $store xml gfloor wall)" \
    "$(ratio $store gfloor floor wall)" "$(ratio $store xml floor cpu)" \
    "$(ratio $store xml gfloor cpu)" "$(ratio $store gfloor floor cpu)" \
    "${syncs[xml]}" "${syncs[floor]}" "${syncs[gfloor]}")
  if [ -n "$baseline" ]; then
    printf '  base vorta-xml / base floor: %.2f; vorta-xml / base vorta-xml: %.2f\n' \
      "$(calc "$(median <"$data/$store.base-xml.wall") / $(median <"$data/$store.base-floor.wall")")" \
      "$(calc "$xml_wall / $(median <"$data/$store.base-xml.wall")")"
  fi
  empty_trash
done
printf '\nsummary (medians; x = vorta-xml, f = floor, g = grouped floor; syncs per file by strace)\n'
printf '  %-7s %9s %9s %9s %7s %7s %7s %9s %9s %9s\n' store x/f x/g g/f cpu_x/f cpu_x/g cpu_g/f \
  syncs_x syncs_f syncs_g
for store in $stores; do printf '  %s\n' "${result[$store.summary]}"; done
if [ -n "${result[L2.xml_wall]:-}" ] && [ -n "${result[L1.xml_wall]:-}" ]; then
  printf '\nscale 2 / scale 1 (vorta-xml): %.2f\n' "$(calc "${result[L2.xml_wall]} / ${result[L1.xml_wall]}")"
fi
if [ -n "${result[L1-rj.xml_wall]:-}" ] && [ -n "${result[L2-rj.xml_wall]:-}" ]; then
  printf 'rollback journal / WAL (vorta-xml): %.2f at scale 1, %.2f at scale 2\n' \
    "$(calc "${result[L1-rj.xml_wall]} / ${result[L1.xml_wall]}")" \
    "$(calc "${result[L2-rj.xml_wall]} / ${result[L2.xml_wall]}")"
fi

[ "${BENCH_RSS:-1}" = 0 ] || rss_section

rm -f "$data"/one-sale.*.wall "$data"/one-sale.*.rss "$data"/one-sale.*.cpu
fresh one-sale
timed "$data/one-sale.xml" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$build/vorta-xml" --verbose
printf 'one sale with %s movement lines: %.2f s, peak RSS %.1f MiB, %s statements\n' "$one_sale_lines" \
  "$(cat "$data/one-sale.xml.wall")" "$(calc "$(cat "$data/one-sale.xml.rss") / 1024")" "$(statements)"
if [ -n "$baseline" ]; then
  fresh one-sale
  timed "$data/one-sale.base-xml" env VORTA_ROOT="$data/run" VORTA_STATE_DIR="$data/state" "$baseline/vorta-xml"
  printf 'the same, baseline: %.2f s, peak RSS %.1f MiB\n' \
    "$(tail -n 1 "$data/one-sale.base-xml.wall")" "$(calc "$(tail -n 1 "$data/one-sale.base-xml.rss") / 1024")"
fi
empty_trash

if [ "${BENCH_ODBC:-1}" = 1 ]; then
  BENCH_ODBC_SECTION=1 BENCH_DIR="$data" scripts/with-postgres.sh "$0"
fi
