#!/usr/bin/env bash
# The tool's poll cycle beside two MODBUS masters nobody here wrote: libmodbus and Qt's
# QModbusRtuSerialClient (peer-libmodbus, peer-qtmodbus), each reading 14 registers back to back
# from a fresh start of the simulated module, at 9600, 19200 and 57600 baud, with answers handed
# over at once and in 16 ms steps as by a USB adapter (--burst 16). The line limit is what any
# master could reach on a pty: request (8 bytes), the module's wait of 3.5 characters (at least
# 2 ms) and answer (5 + 2N bytes), at 10 bits a character.
# Usage: bash bench/poll_peers.sh [seconds per run, default 10]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-10}"
count=14
warmup=2

# peer NAME BAUD: one peer's key=value line, or "-" when the peer was not built (its library
# was missing at configure time).
peer() {
  local bin="$build/bench/peer-$1"
  if [ ! -x "$bin" ]; then
    echo "-"
    return
  fi
  "$bin" "$work/com3" "$2" "$seconds" "$warmup" 2>"$work/peer.err" || {
    cat "$work/peer.err" >&2
    exit 1
  }
}

for name in libmodbus qtmodbus; do
  [ -x "$build/bench/peer-$name" ] ||
    echo "bench: $build/bench/peer-$name was not built (needs libmodbus-dev / qt6-serialbus-dev; bash scripts/deps.sh, then build again)" >&2
done

machine
printf '%-6s %5s %8s %11s %8s %10s %9s %8s %6s %11s %11s %11s\n' baud burst tool/s libmodbus/s \
  qt/s tool/best limit_ms tool_ms ratio tool_ok/bad lmb_ok/bad qt_ok/bad
for baud in 9600 19200 57600; do
  for burst in 0 16; do
    start_sim --baud "$baud" --burst "$burst"
    tool="$(run_driver run --baud "$baud" --count "$count" --interval 1 --warmup "$warmup" \
      --seconds "$seconds")"
    stop_sim
    start_sim --baud "$baud" --burst "$burst"
    lmb="$(peer libmodbus "$baud")"
    stop_sim
    start_sim --baud "$baud" --burst "$burst"
    qt="$(peer qtmodbus "$baud")"
    stop_sim
    awk -v baud="$baud" -v burst="$burst" -v n="$count" \
        -v t_rate="$(field polls_per_s "$tool")" -v t_ok="$(field answered "$tool")" \
        -v t_bad="$(field timed_out "$tool")" \
        -v l_rate="$(field polls_per_s "$lmb")" -v l_ok="$(field answered "$lmb")" \
        -v l_bad="$(field failed "$lmb")" \
        -v q_rate="$(field polls_per_s "$qt")" -v q_ok="$(field answered "$qt")" \
        -v q_bad="$(field failed "$qt")" '
    function rate(r) { return r == "" ? "-" : sprintf("%.2f", r) }
    function okbad(ok, bad) { return ok == "" ? "-" : ok "/" bad }
    BEGIN {
      char = 10 * 1000 / baud
      wait = 3.5 * char < 2 ? 2 : 3.5 * char
      limit = (8 + 5 + 2 * n) * char + wait
      best = (l_rate > q_rate ? l_rate : q_rate) + 0
      cycle = 1000 / t_rate
      printf "%-6d %5d %8.2f %11s %8s %10s %9.2f %8.2f %6.2f %11s %11s %11s\n", baud, burst,
        t_rate, rate(l_rate), rate(q_rate), (best > 0 ? sprintf("%.2f", t_rate / best) : "-"),
        limit, cycle, cycle / limit, okbad(t_ok, t_bad), okbad(l_ok, l_bad), okbad(q_ok, q_bad)
    }'
  done
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
