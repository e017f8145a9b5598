#!/usr/bin/env bash
# What the late-answer hold costs a technician: the time from ticking automatic reading to
# "通信超时！" for a module that is gone (the simulator drops every request) and one that answers
# 2.5 s late (the watchdog gives up at 2 s), with the hold (a poll after a time-out waits for the
# late answer or one more time-out) and without it (the short quiet wait alone, as before), and
# how many of the late module's answers were taken as good meanwhile.
# Usage: bash bench/timeout_cost.sh [poll interval ms, default 1000]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
interval="${1:-1000}"

machine
printf '%-6s %5s %10s %7s %9s %10s\n' module hold seconds polls answered timed_out
for module in gone late; do
  for hold in 0 1; do
    case "$module" in
      gone) start_sim --drop 1 ;;
      late) start_sim --delay 2500 ;;
    esac
    out="$(run_driver run --count 14 --interval "$interval" --until-timeout 1 --hold "$hold" --seconds 60 --hidden 1)"
    stop_sim
    printf '%-6s %5s %10s %7s %9s %10s\n' "$module" "$hold" "$(field timeout_message_after_s "$out")" \
      "$(field polls "$out")" "$(field answered "$out")" "$(field timed_out "$out")"
  done
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
