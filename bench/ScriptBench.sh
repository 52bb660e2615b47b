#!/usr/bin/env bash
# zel_script against psql on the same scripts: wall time, client CPU (user +
# system) and peak RSS of each, and the ratios. Run against a scratch
# cluster (source scripts/lib.sh; zel_cluster_start) with the release build:
#   bench/ScriptBench.sh build/release/examples/zel_script [SCALE]
# The scripts: PostGIS's postgis.sql, and pg_dump --inserts of a pgbench
# database of SCALE (10 by default: about a million statements), its
# meta-command lines dropped.
set -euo pipefail
tool=${1:?usage: ScriptBench.sh ZEL_SCRIPT [SCALE]}
scale=${2:-10}
bin=/usr/lib/postgresql/15/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
share=$("$bin/pg_config" --sharedir)

db() { "$bin/psql" -X -q -d postgres -c "DROP DATABASE IF EXISTS $1 WITH (FORCE)" -c "CREATE DATABASE $1" >/dev/null 2>&1; }

db zel_bench_src
"$bin/pgbench" -i -q -s "$scale" zel_bench_src >/dev/null 2>&1
"$bin/pg_dump" --inserts zel_bench_src | grep -v '^\\' >"$work/inserts.sql"
cp "$share/contrib/postgis-3.3/postgis.sql" "$work/postgis.sql"

measure() {  # label database command...
  local label=$1 database=$2
  shift 2
  db "$database"
  PGDATABASE=$database /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" >/dev/null 2>"$work/err" || {
    echo "$label failed:" >&2
    tail -5 "$work/err" >&2
  }
  read -r wall user sys rss <"$work/t"
  echo "$wall $(echo "$user + $sys" | bc) $rss"
}

printf '%-12s %-6s %9s %9s %10s\n' script tool wall_s cpu_s peak_kB
for script in postgis inserts; do
  read -r zw zc zr < <(measure zel zel_bench_a "$tool" "$work/$script.sql")
  read -r pw pc pr < <(measure psql zel_bench_b "$bin/psql" -X -q -f "$work/$script.sql")
  printf '%-12s %-6s %9s %9s %10s\n' "$script" zel "$zw" "$zc" "$zr" "$script" psql "$pw" "$pc" "$pr"
  echo "$script ratios: wall $(echo "scale=2; $zw / $pw" | bc), cpu $(echo "scale=2; $zc / $pc" | bc), rss $(echo "scale=2; $zr / $pr" | bc)"
done
for d in zel_bench_src zel_bench_a zel_bench_b; do
  "$bin/psql" -X -q -d postgres -c "DROP DATABASE IF EXISTS $d WITH (FORCE)" >/dev/null 2>&1
done
