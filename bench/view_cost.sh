#!/usr/bin/env bash
# What the traffic record and the channel chart cost while they are open beside the window:
# the poll rate with automatic reading every 1 ms (14 registers, 57600 baud, paced), and the
# CPU share of one core while polling every 200 ms (9600 baud), each with neither window open,
# with the traffic record open and with the chart open.
# Usage: bash bench/view_cost.sh [seconds each, default 20]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-20}"

machine
printf '%-22s %-12s %8s %9s %12s\n' case open polls polls/s cpu_percent
for setup in "1 57600" "200 9600"; do
  read -r interval baud <<<"$setup"
  start_sim --baud "$baud"
  for open in none traffic chart; do
    args=()
    [ "$open" = traffic ] && args=(--traffic 1)
    [ "$open" = chart ] && args=(--chart 1)
    out="$(run_driver run --baud "$baud" --count 14 --interval "$interval" "${args[@]}" \
      --warmup 2 --seconds "$seconds")"
    printf '%-22s %-12s %8s %9s %12s\n' "every ${interval} ms, $baud" "$open" \
      "$(field polls "$out")" "$(field polls_per_s "$out")" "$(field cpu_percent "$out")"
  done
  stop_sim
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
