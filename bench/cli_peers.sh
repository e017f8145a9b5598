#!/usr/bin/env bash
# tarveno-cli as a script runs it, beside libmodbus and Qt's RTU client: 14 registers polled
# back to back (`read --forever --interval 1`, ended by Ctrl+C after the run), at 9600, 19200
# and 57600 baud, with answers handed over at once and in 16 ms steps (--burst 16). Then the
# time from starting `tarveno-cli read` to its first answer at 57600, as a script that calls it
# in a loop sees it.
# Usage: bash bench/cli_peers.sh [seconds per run, default 10]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-10}"
cli_bin="$build/src/cli/tarveno-cli"
warmup=2

peer() {
  local bin="$build/bench/peer-$1"
  [ -x "$bin" ] || { echo "-"; return; }
  "$bin" "$work/com3" "$2" "$seconds" "$warmup" 2>"$work/peer.err" || { cat "$work/peer.err" >&2; exit 1; }
}


machine
printf '%-6s %5s %8s %11s %8s %9s\n' baud burst cli/s libmodbus/s qt/s cli/best
for baud in ${BAUDS:-9600 19200 57600}; do
  for burst in 0 16; do
    start_sim --baud "$baud" --burst "$burst"
    c="$(cli_rate "$work/com3" "$baud" "$seconds")"
    stop_sim
    start_sim --baud "$baud" --burst "$burst"
    l="$(field polls_per_s "$(peer libmodbus "$baud")")"
    stop_sim
    start_sim --baud "$baud" --burst "$burst"
    q="$(field polls_per_s "$(peer qtmodbus "$baud")")"
    stop_sim
    awk -v baud="$baud" -v burst="$burst" -v c="$c" -v l="${l:-0}" -v q="${q:-0}" 'BEGIN {
      best = l > q ? l : q
      printf "%-6d %5d %8.2f %11.2f %8.2f %9s\n", baud, burst, c, l, q, (best > 0 ? sprintf("%.2f", c / best) : "-")
    }'
  done
done

# Start to first answer: one read, 20 times, the median.
start_sim --baud 57600
for _ in $(seq 20); do
  t0="$(date +%s%N)"
  "$cli_bin" read --port "$work/com3" --baud 57600 --count 14 >/dev/null
  echo $(( ($(date +%s%N) - t0) / 1000000 ))
done | sort -n | awk '{ v[NR] = $1 } END { printf "start to first answer at 57600: median %d ms (min %d, max %d, 20 runs)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
stop_sim
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
