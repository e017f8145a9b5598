#!/usr/bin/env bash
# Polling through the line's own faults: automatic reading of 14 registers every 1 ms at
# 57600 baud from the paced simulated module, on a clean line, with two stray bytes behind
# every answer (--noise 2), and behind an adapter that echoes every request (--echo). Prints
# the share of polls answered and each run's poll rate over the clean run's.
# Usage: bash bench/line_faults.sh [seconds per run, default 20]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-20}"
baud=57600
count=14

machine
printf '%-6s %7s %9s %9s %12s %6s %9s %8s %9s %8s\n' \
  line polls answered timed_out check_failed stray polls/s answered% vs_clean messages
clean_rate=""
for line in clean noise echo; do
  case "$line" in
    clean) start_sim --baud "$baud" ;;
    noise) start_sim --baud "$baud" --noise 2 ;;
    echo) start_sim --baud "$baud" --echo ;;
  esac
  out="$(run_driver run --baud "$baud" --count "$count" --interval 1 --warmup 2 --seconds "$seconds")"
  stop_sim
  rate="$(field polls_per_s "$out")"
  [ -n "$clean_rate" ] || clean_rate="$rate"
  awk -v line="$line" -v polls="$(field polls "$out")" -v answered="$(field answered "$out")" \
      -v lost="$(field timed_out "$out")" -v bad="$(field check_failed "$out")" \
      -v stray="$(field stray "$out")" -v rate="$rate" -v clean="$clean_rate" \
      -v messages="$(field messages "$out")" 'BEGIN {
    printf "%-6s %7d %9d %9d %12d %6d %9.2f %8.2f %9.3f %8d\n", line, polls, answered, lost, bad,
      stray, rate, (polls > 0 ? 100 * answered / polls : 0), rate / clean, messages
  }'
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
