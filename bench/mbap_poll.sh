#!/usr/bin/env bash
# The tool through a MODBUS TCP gateway beside libmodbus's MODBUS TCP client (modbus_new_tcp, in
# peer-libmodbus), each polling 14 registers of station 1 back to back from a fresh start of the
# simulated gateway (`tarveno-module-sim --mbap`), whose module line is paced at 9600, 19200 and
# 57600 baud as a real gateway's is. The tool is tarveno-cli (`read --forever --interval 1
# --format json`, ended by Ctrl+C); both are measured alike, over SECONDS after a 2 s warm-up: the
# peer counts its polls itself, the tool's are counted from the times of its answers. The runs
# alternate, tool first then peer, ROUNDS times (default 2), and each figure is their mean.
# Usage: bash bench/mbap_poll.sh [seconds per run, default 10] [rounds, default 2]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-10}"
rounds="${2:-2}"
peer_bin="$build/bench/peer-libmodbus"
if [ ! -x "$peer_bin" ]; then
  echo "bench: $peer_bin was not built (needs libmodbus-dev: bash scripts/deps.sh, then build again)" >&2
  exit 1
fi

# start_gateway [sim options...]: the simulated gateway on a free loopback port, in $gateway.
start_gateway() {
  "$sim_bin" --mbap 127.0.0.1:0 "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    gateway="$(sed -n 's/^device: //p' "$work/sim.out")"
    [ -n "$gateway" ] && return 0
    sleep 0.1
  done
  echo "bench: the simulated gateway did not listen:" >&2
  cat "$work/sim.out" >&2
  exit 1
}

# tool_rate PORT BAUD: tarveno-cli's answers per second between 2 s and 2 s + $seconds after its
# first answer, from the times its JSON lines carry.
tool_rate() {
  "$build/src/cli/tarveno-cli" read --port "$1" --baud "$2" --count 14 --forever --interval 1 --format json \
    >"$work/tool.json" 2>"$work/cli.err" &
  local pid=$!
  sleep "$(awk -v s="$seconds" 'BEGIN { print s + 3 }')"
  kill -INT "$pid"
  wait "$pid" || true
  sed -n 's/.*"time":"\([^"]*\)".*/\1/p' "$work/tool.json" | awk -v s="$seconds" '
    function ms(t,  hms) { split(substr(t, 12, 12), hms, ":"); return (hms[1] * 3600 + hms[2] * 60 + hms[3]) * 1000 }
    NR == 1 { from = ms($0) + 2000; to = from + s * 1000 }
    { t = ms($0); if (t >= from && t < to) n++ }
    END { printf "%.2f", n / s }'
}

machine
printf '%-6s %8s %11s %6s %11s\n' baud tool/s libmodbus/s ratio lmb_ok/bad
for baud in ${BAUDS:-9600 19200 57600}; do
  tool_sum=0
  peer_sum=0
  peer_ok=0
  peer_bad=0
  for _ in $(seq "$rounds"); do
    start_gateway --baud "$baud"
    t="$(tool_rate "$gateway" "$baud")"
    stop_sim
    start_gateway --baud "$baud"
    p="$("$peer_bin" "$gateway" "$baud" "$seconds" 2)"
    stop_sim
    tool_sum="$(awk -v a="$tool_sum" -v b="$t" 'BEGIN { print a + b }')"
    peer_sum="$(awk -v a="$peer_sum" -v b="$(field polls_per_s "$p")" 'BEGIN { print a + b }')"
    peer_ok=$((peer_ok + $(field answered "$p")))
    peer_bad=$((peer_bad + $(field failed "$p")))
  done
  awk -v baud="$baud" -v t="$tool_sum" -v p="$peer_sum" -v n="$rounds" -v ok="$peer_ok" -v bad="$peer_bad" 'BEGIN {
    printf "%-6d %8.2f %11.2f %6.2f %11s\n", baud, t / n, p / n, (p > 0 ? t / p : 0), ok "/" bad
  }'
done
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
