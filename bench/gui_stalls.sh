#!/usr/bin/env bash
# The longest the window's thread is held by one event while polling: the real window on an X
# server with the traffic record and the chart open, automatic reading of 14 registers every
# 1 ms at 57600 baud against the paced simulated module. The driver times every event it
# handles (a repaint, received bytes, a timer, the chart's redraw with its heap release) and
# glibc's heap release on its own; a frame is 16 ms. Runs under xvfb-run when there is no display.
# Usage: bash bench/gui_stalls.sh [minutes, default 5]
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
minutes="${1:-5}"

machine
start_sim --baud 57600
TARVENO_PORTS="COM3=$work/com3" "$bench_bin" run --baud 57600 --count 14 --interval 1 --traffic 1 --chart 1 \
  --warmup 2 --seconds "$((minutes * 60))" --stalls 1 2>"$work/driver.err" || {
  cat "$work/driver.err" >&2
  exit 1
}
stop_sim
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
