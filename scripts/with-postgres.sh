#!/usr/bin/env bash
# Runs CMD... beside a throwaway PostgreSQL server of its own: a fresh cluster in
# a new temporary folder, reachable only through a Unix socket there, on a
# random port. CMD finds it in VANTIRO_TEST_PG (a libpq conninfo). The server
# is stopped and the folder removed however CMD ends. As root the server runs
# as the postgres user, since PostgreSQL refuses to run as root.
# With VANTIRO_PG_KEEP=DIR the cluster lives in DIR instead and is kept after the
# server stops, so that a bench's long record is built once (scripts/bench.sh).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 CMD..." >&2; exit 2; }
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$bin/initdb" ] || { echo "with-postgres: no PostgreSQL server binaries (scripts/deps.sh installs them)" >&2; exit 2; }
keep=${VANTIRO_PG_KEEP:-}
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  dir=$(cd "$keep" && pwd)
else
  dir=$(mktemp -d /tmp/vantiro-pg-XXXXXX)
fi
port=$((20000 + RANDOM % 40000))
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$dir"
  as_server=(runuser -u postgres --)
fi
stop() {
  if [ -n "$keep" ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  else
    "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
  fi
}
trap stop EXIT
trap 'exit 130' INT TERM
if [ ! -f "$dir/data/PG_VERSION" ]; then
  rm -rf "$dir/data"
  "${as_server[@]}" "$bin/initdb" -D "$dir/data" -U vantiro --auth=trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 2; }
fi
"${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
  -o "-k $dir -p $port -c listen_addresses='' -c max_connections=200" start >/dev/null ||
  { cat "$dir/server.log" >&2; exit 2; }
export VANTIRO_TEST_PG="host=$dir port=$port user=vantiro dbname=postgres"
"$@"
