#!/usr/bin/env bash
# Good modules on a faulty line: each is a new simulated module at its factory settings on a
# line that garbles (--corrupt) or loses (--drop) a share of its answers, put through
# `tarveno-cli test`. Counts the PASSes and lists every other verdict with its reason.
# Usage: bash bench/production_faulty_line.sh [modules per fault, default 100] [fault ...]
#   faults default to "--corrupt 0.15" and "--drop 0.1"; run it under nice on a shared machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVENO_BUILD:-$here/build}"
sim_bin="$build/tools/module_sim/tarveno-module-sim"
cli_bin="$build/src/cli/tarveno-cli"
for bin in "$sim_bin" "$cli_bin"; do
  [ -x "$bin" ] || { echo "bench: $bin is missing; build it first (or set TARVENO_BUILD)" >&2; exit 1; }
done
modules="${1:-100}"
shift || true
faults=("$@")
[ ${#faults[@]} -gt 0 ] || faults=("--corrupt 0.15" "--drop 0.1")

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/plan.json" <<'JSON'
{"version": 1, "name": "bench", "samples": 20, "interval_ms": 0, "noise_limit": 1.0,
 "next_station": 10, "baud": 19200,
 "channels": [{"register": 0, "reference": 10, "tolerance": 0.5}, {"register": 13, "reference": 140, "tolerance": 0.5}]}
JSON

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %8s %8s %10s\n' fault modules PASS median-s
for fault in "${faults[@]}"; do
  pass=0
  times=()
  for n in $(seq "$modules"); do
    # shellcheck disable=SC2086
    "$sim_bin" --link "$work/com3" $fault --seed "$n" --channels 100,200,300,400,700,800,900,1000,1100,1200,1300,1400 \
      >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do grep -q '^device: ' "$work/sim.out" && break; sleep 0.1; done
    code=0
    "$cli_bin" test --plan "$work/plan.json" --port "$work/com3" --operator bench --report-dir "$work/reports" \
      >"$work/out" 2>"$work/err" || code=$?
    kill -TERM "$sim_pid"; wait "$sim_pid" || true; sim_pid=""
    times+=("$(sed -n 's/.*用时 \([0-9.]*\) s.*/\1/p' "$work/err")")
    if [ "$code" -eq 0 ] && grep -q '^verdict=PASS' "$work/out"; then
      pass=$((pass + 1))
    else
      echo "  module $n ($fault): exit $code $(cat "$work/out") $(tail -n 1 "$work/err")"
    fi
  done
  median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')"
  printf '%-16s %8s %8s %10s\n' "$fault" "$modules" "$pass" "$median"
done
