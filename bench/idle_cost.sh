#!/usr/bin/env bash
# Idle cost: the tool's CPU share of one core with COM3 open and the line quiet, then while
# automatic reading polls 14 registers every 200 ms (the simulated module at 9600 baud, paced),
# with the window shown (offscreen) and, to tell drawing from the rest, with it hidden; last,
# after the simulated module went away while polling, the tool waiting for the device to return.
# Usage: bash bench/idle_cost.sh [seconds each, default 30]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-30}"

machine
start_sim --baud 9600
printf '%-32s %8s %7s %9s %12s %9s\n' case seconds polls cpu_s cpu_percent messages
for case in quiet polling hidden; do
  case "$case" in
    quiet) name="port open, quiet"; args=(--interval 0) ;;
    polling) name="polling every 200 ms"; args=(--interval 200) ;;
    hidden) name="polling every 200 ms, no window"; args=(--interval 200 --hidden 1) ;;
  esac
  out="$(run_driver run --baud 9600 --count 14 "${args[@]}" --warmup 2 --seconds "$seconds")"
  printf '%-32s %8s %7s %9s %12s %9s\n' "$name" "$(field seconds "$out")" "$(field polls "$out")" \
    "$(field cpu_s "$out")" "$(field cpu_percent "$out")" "$(field messages "$out")"
done

# The line is lost a second into the warm-up; the measurement is then the wait for the device.
run_driver run --baud 9600 --count 14 --interval 200 --warmup 2 --seconds "$seconds" >"$work/lost.out" &
driver_pid=$!
sleep 1
stop_sim
wait "$driver_pid"
out="$(cat "$work/lost.out")"
printf '%-32s %8s %7s %9s %12s %9s\n' "line lost, waiting (open=$(field port_open "$out"))" \
  "$(field seconds "$out")" "$(field polls "$out")" "$(field cpu_s "$out")" \
  "$(field cpu_percent "$out")" "$(field messages "$out")"
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
