#!/usr/bin/env bash
# A network port against a serial port: tarveno-cli polling 14 registers back to back
# (`read --forever --interval 1`, ended by Ctrl+C) from the paced simulated module, once over a
# pseudo-terminal and once over a loopback TCP connection (`tarveno-module-sim --tcp`, as a
# serial device server), at 9600, 19200 and 57600 baud, with answers whole and cut into 16 ms
# segments (--burst 16). The simulator paces by the baud either way, so the two should match.
# libmodbus and Qt's client speak MODBUS TCP (with its MBAP header) on a network, not RTU frames
# over TCP, so there is no peer for the TCP column; the pty column is the line's own pace.
# Usage: bash bench/tcp_poll.sh [seconds per run, default 10]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-10}"


# start_tcp [sim options...]: the simulated module on a free loopback TCP port, in $tcp_port.
start_tcp() {
  "$sim_bin" --tcp 127.0.0.1:0 "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    tcp_port="$(sed -n 's/^device: //p' "$work/sim.out")"
    [ -n "$tcp_port" ] && return 0
    sleep 0.1
  done
  echo "bench: the simulated module did not listen:" >&2
  cat "$work/sim.out" >&2
  exit 1
}

machine
printf '%-6s %5s %8s %8s %9s\n' baud burst pty/s tcp/s tcp/pty
for baud in ${BAUDS:-9600 19200 57600}; do
  for burst in 0 16; do
    start_sim --baud "$baud" --burst "$burst"
    p="$(cli_rate "$work/com3" "$baud" "$seconds")"
    stop_sim
    start_tcp --baud "$baud" --burst "$burst"
    t="$(cli_rate "$tcp_port" "$baud" "$seconds")"
    stop_sim
    awk -v baud="$baud" -v burst="$burst" -v p="$p" -v t="$t" 'BEGIN {
      printf "%-6d %5d %8.2f %8.2f %9s\n", baud, burst, p, t, (p > 0 ? sprintf("%.2f", t / p) : "-")
    }'
  done
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
