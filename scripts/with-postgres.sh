#!/usr/bin/env bash
# with-postgres.sh CMD [ARGS...]: runs CMD beside a throwaway PostgreSQL server
# and stops the server afterwards, also when CMD fails or is interrupted.
#
# The server lives in a fresh temporary folder (data, socket, log), listens on
# 127.0.0.1 only, on a free port, trusts local connections and runs as a user
# other than root (the server refuses root): the invoking user, or `postgres`
# when invoked as root. CMD runs as the invoking user with:
#   PGHOST, PGPORT, PGUSER    where the server is (for psql, libpq and the loader)
#   VORTA_PG_ODBC             an ODBC connection text for the server without a
#                             database item, e.g. for VORTA_DATABASE=odbc:...;Database={name}
#   VORTA_PG_DIR              the server's temporary folder
# Exits with CMD's status.
#
#   WITH_POSTGRES_FAST=1      no fsync (tests); the default keeps the server's durability
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "with-postgres: no PostgreSQL server installed (Debian package postgresql)" >&2
  exit 2
fi

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id postgres >/dev/null 2>&1; then
    echo "with-postgres: running as root needs the user 'postgres' (package postgresql)" >&2
    exit 2
  fi
  run_as=(runuser -u postgres --)
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorta-pg.XXXXXX")
chmod 755 "$dir"
[ ${#run_as[@]} -eq 0 ] || chown postgres: "$dir"
started=0
stop_server() {
  if ((started)); then
    "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"${run_as[@]}" "$bindir/initdb" -D "$dir/data" -A trust -U vorta -E UTF8 --locale=C \
  >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}

# A port nobody listens on; another program may still take it before the
# server does, so a failed start tries the next candidate.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Room for every connection of the tests that ctest runs side by side
# (several per test, and more tests at once than there are cores).
options="-c listen_addresses=127.0.0.1 -k $dir -c max_connections=400"
[ "${WITH_POSTGRES_FAST:-0}" != 1 ] || options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
port=$((20000 + RANDOM % 20000))
for _ in 1 2 3 4 5 6 7 8 9 10; do
  port=$((port + 1))
  port_free "$port" || continue
  if "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "$options -p $port" start >/dev/null 2>&1; then
    started=1
    break
  fi
done
if ((!started)); then
  echo "with-postgres: the server did not start; its log:" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
fi

export PGHOST=127.0.0.1 PGPORT=$port PGUSER=vorta VORTA_PG_DIR=$dir
export VORTA_PG_ODBC="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Uid=vorta;BoolsAsChar=0"
status=0
"$@" || status=$?
exit "$status"
