#!/usr/bin/env bash
# Runs a command with BRENSO_TEST_PG_URL naming a throwaway PostgreSQL server on a free loopback
# port; the server and its folder are removed when the command ends.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "with-postgres: no PostgreSQL server installed (scripts/deps.sh test installs it)" >&2
  exit 1
fi
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

dir=$(mktemp -d /tmp/brenso-pg.XXXXXX)
[ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
cleanup() {
  as_pg "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

as_pg "$bindir/initdb" -D "$dir/data" -A trust -U brenso -E UTF8 --no-sync >/dev/null
as_pg "$bindir/pg_ctl" -D "$dir/data" -w -l "$dir/server.log" \
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off" start >/dev/null
as_pg "$bindir/createdb" -h 127.0.0.1 -p "$port" -U brenso brenso_test

export BRENSO_TEST_PG_URL="postgresql://brenso@127.0.0.1:$port/brenso_test"
"$@"
