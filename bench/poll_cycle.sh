#!/usr/bin/env bash
# Poll cycle: automatic reading every 1 ms of 14 registers from the simulated module, which
# paces its answers like a real line, at 9600, 19200 and 57600 baud. Prints polls per second
# and the measured cycle against the line's own limit: request (8 bytes) and answer (5 + 2N
# bytes) at 10 bits a character, plus the tool's frame-end wait of 11 ticks of 1 ms. A pty
# does not pace the tool's request, but the module waits 3.5 characters (at least 2 ms) before
# it answers; the pty column is the limit on that footing: answer + module wait + 11 ms.
# Usage: bash bench/poll_cycle.sh [seconds per baud, default 20]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-20}"
count=14

machine
printf '%-6s %7s %9s %9s %9s %9s %9s %6s %9s %6s %9s\n' \
  baud polls answered timed_out polls/s cycle_ms limit_ms ratio pty_ms ratio messages
for baud in 9600 19200 57600; do
  start_sim --baud "$baud"
  out="$(run_driver run --baud "$baud" --count "$count" --interval 1 --warmup 2 --seconds "$seconds")"
  stop_sim
  rate="$(field polls_per_s "$out")"
  awk -v baud="$baud" -v n="$count" -v rate="$rate" -v polls="$(field polls "$out")" \
      -v answered="$(field answered "$out")" -v lost="$(field timed_out "$out")" \
      -v messages="$(field messages "$out")" 'BEGIN {
    char = 10 * 1000 / baud
    limit = (8 + 5 + 2 * n) * char + 11
    wait = 3.5 * char < 2 ? 2 : 3.5 * char
    pty = (5 + 2 * n) * char + wait + 11
    cycle = 1000 / rate
    printf "%-6d %7d %9d %9d %9.2f %9.2f %9.2f %6.2f %9.2f %6.2f %9d\n", baud, polls, answered,
      lost, rate, cycle, limit, cycle / limit, pty, cycle / pty, messages
  }'
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
