#!/usr/bin/env bash
# One module through the production test, from the start to the verdict, as `tarveno-cli test`
# times it: a factory module at 9600 given station 10 and 19200 baud, then N = 20 samples of all
# channels at the plan's shortest interval (0 ms). Beside it, what the line itself needs: the
# bytes of every frame at their baud, with no gaps and no answer time.
# Usage: bash bench/production_module.sh [modules per row, default 5]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
modules="${1:-5}"
cli_bin="$build/src/cli/tarveno-cli"

cat >"$work/plan.json" <<'JSON'
{"version": 1, "name": "bench", "samples": 20, "interval_ms": 0, "noise_limit": 1.0,
 "next_station": 10, "baud": 19200}
JSON

# Probe, station read and parameter write at 9600; read-back and 20 samples of 14 registers at
# 19200 (request + answer bytes, 10 bits each). A pseudo-terminal carries the requests at once
# and the simulated module paces only its answers: the second limit is that line's.
line_ms="$(awk 'BEGIN { printf "%.0f", ((8+9) + (8+9) + (13+8)) * 10 / 9600 * 1000 + ((8+9) + 20 * (8+33)) * 10 / 19200 * 1000 }')"
pty_ms="$(awk 'BEGIN { printf "%.0f", (9 + 9 + 8) * 10 / 9600 * 1000 + (9 + 20 * 33) * 10 / 19200 * 1000 }')"

machine
printf '%-6s %8s %8s %8s %10s %10s\n' burst median min max wire-limit pty-limit
for burst in 0 16; do
  times=()
  for _ in $(seq "$modules"); do
    start_sim --burst "$burst" --channels 100,200,300,400,700,800,900,1000,1100,1200,1300,1400
    "$cli_bin" test --plan "$work/plan.json" --port "$work/com3" --report-dir "$work/reports" >"$work/out" 2>"$work/err" || true
    grep -q '^verdict=PASS' "$work/out" || { cat "$work/out" "$work/err" >&2; exit 1; }
    times+=("$(sed -n 's/.*用时 \([0-9.]*\) s.*/\1/p' "$work/err")")
    stop_sim
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v burst="$burst" -v line="$line_ms" -v pty="$pty_ms" '
    { t[NR] = $1 } END { printf "%-6s %7.2fs %7.2fs %7.2fs %9.2fs %9.2fs\n", burst, t[int((NR + 1) / 2)], t[1], t[NR], line / 1000, pty / 1000 }'
done
