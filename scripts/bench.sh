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
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
build=build-release
data=${BENCH_DIR:-$PWD/$build/bench-data}
one_sale_lines=1000000

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorta-xml vorta-store-gen vorta-floor >/dev/null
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
generate L2 --scale 2
generate L1-rj --scale 1 --rollback-journal
generate L2-rj --scale 2 --rollback-journal
generate one-sale --one-sale-lines "$one_sale_lines"

# fresh SOURCE: a new copy of the source root at $data/run, on the disk before
# the clock starts so that its write-back does not mix with the run's syncs.
fresh() {
  rm -rf "${data:?}/run"
  cp -a "$data/$1" "$data/run"
  sync -f "$data/run"
}

calc() { awk "BEGIN {printf \"%.6f\", $*}"; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# timed OUT_PREFIX CMD...: runs CMD, appends wall seconds and peak RSS (KiB).
timed() {
  local prefix=$1
  shift
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -f %M -o "$data/rss" "$@" >"$data/stdout" 2>"$data/stderr"; then
    echo "failed: $*" >&2
    cat "$data/stderr" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  calc "$end - $start" >>"$prefix.wall"
  echo >>"$prefix.wall"
  tail -n 1 "$data/rss" >>"$prefix.rss"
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

declare -A result
for store in L1 L2 L1-rj L2-rj; do
  rm -f "$data"/$store.*.wall "$data"/$store.*.rss
  echo "== $store: $runs runs each" >&2
  for ((i = 1; i <= runs; i++)); do
    fresh $store
    timed "$data/$store.xml" env VORTA_ROOT="$data/run" "$build/vorta-xml"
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
    xml_sync=$(sync_share env VORTA_ROOT="$data/run" "$build/vorta-xml")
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

rm -f "$data"/one-sale.xml.wall "$data"/one-sale.xml.rss
fresh one-sale
timed "$data/one-sale.xml" env VORTA_ROOT="$data/run" "$build/vorta-xml"
printf 'one sale with %s movement lines: %.2f s, peak RSS %.1f MiB\n' "$one_sale_lines" \
  "$(cat "$data/one-sale.xml.wall")" "$(calc "$(cat "$data/one-sale.xml.rss") / 1024")"
rm -rf "${data:?}/run"
