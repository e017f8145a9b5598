#!/usr/bin/env bash
# The yield page (tarveno-cli serve) under a large record: a record of 100,000 modules (12
# channel rows each, 50 days of 2,000), first as an SQLite file, then on a PostgreSQL server
# started in a scratch folder; for each, today's /api/day, the page and one serial number's
# modules one at a time, then 200 requests 20 at a time.
# Usage: bash bench/yield_page.sh [modules, 100000] [days, 50]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVENO_BUILD:-$here/build}"
page_bin="$build/bench/tarveno-page-bench"
cli_bin="$build/src/cli/tarveno-cli"
if [ -f "$build/build.ninja" ]; then
  cmake --build "$build" --target tarveno-page-bench tarveno-cli >/dev/null
fi
for bin in "$page_bin" "$cli_bin"; do
  if [ ! -x "$bin" ]; then
    echo "bench: $bin is missing; build first (bash scripts/build.sh, or set TARVENO_BUILD)" >&2
    exit 1
  fi
done
modules="${1:-100000}"
days="${2:-50}"

work="$(mktemp -d)"
serve_pid=""
pg_bin=""
as_postgres=()
stop_serve() {
  if [ -n "$serve_pid" ]; then kill -TERM "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  serve_pid=""
}
cleanup() {
  stop_serve
  if [ -n "$pg_bin" ] && [ -f "$work/pg/data/postmaster.pid" ]; then
    "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "machine: $(nproc) cores, $cpu; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# measure RECORD: serve it on a free loopback port and time the answers.
measure() {
  "$cli_bin" serve --record "$1" --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  for _ in $(seq 100); do
    grep -q '^http://' "$work/serve.out" && break
    sleep 0.1
  done
  url="$(grep -m1 '^http://' "$work/serve.out" || true)"
  if [ -z "$url" ]; then
    echo "bench: serve did not start:" >&2
    cat "$work/serve.err" >&2
    exit 1
  fi
  rss_before="$(ps -o rss= -p "$serve_pid")"
  "$page_bin" load "$url" 200 20
  echo "serve resident memory: $((rss_before / 1024)) MB at start, $(($(ps -o rss= -p "$serve_pid") / 1024)) MB after"
  stop_serve
}

echo "== SQLite =="
"$page_bin" fill "$work/record.db" "$modules" "$days"
echo "record file: $(du -m "$work/record.db" | cut -f1) MB"
measure "$work/record.db"

echo "== PostgreSQL =="
for dir in /usr/lib/postgresql/*/bin; do [ -x "$dir/initdb" ] && pg_bin="$dir"; done
if [ -z "$pg_bin" ]; then
  echo "bench: no PostgreSQL server installed (Debian's postgresql); skipped"
  exit 0
fi
mkdir -p "$work/pg"
# The server refuses to run as root: there it runs as the postgres user.
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$work/pg"
  chmod 755 "$work"
  as_postgres=(runuser -u postgres --)
fi
"${as_postgres[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >/dev/null
"${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-k $work/pg -p 5432 -c listen_addresses='' -c fsync=off" start >/dev/null
"${as_postgres[@]}" "$pg_bin/createdb" -h "$work/pg" -p 5432 -U postgres record
echo "server: $("$pg_bin/postgres" --version)"
# The socket folder as the address's host, its slashes percent-encoded (mktemp's name has no
# other character that needs it).
socket_dir="$work/pg"
address="postgresql://postgres@${socket_dir//\//%2F}:5432/record"
"$page_bin" fill "$address" "$modules" "$days"
measure "$address"
