#!/usr/bin/env bash
# Start-up: the real tarveno binary on an X server, with COM1..COM16 mapped to 16 quiet
# pseudo-terminals, so that the start-up probe opens and closes every port. Measures the time
# from launch to the window's MapNotify on the root window, and the peak resident memory
# (VmHWM) a second later. Runs under xvfb-run when there is no display.
# Usage: bash bench/startup.sh [runs, default 7]
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs="${1:-7}"

machine
"$bench_bin" hold-ptys 16 >"$work/ptys" &
ptys_pid=$!
trap 'kill -TERM $ptys_pid 2>/dev/null; wait $ptys_pid 2>/dev/null; cleanup' EXIT
for _ in $(seq 50); do [ -s "$work/ptys" ] && break; sleep 0.1; done
ports="$(cat "$work/ptys")"
# The same window in the driver confirms that all 16 ports open and are listed.
listed="$(TARVENO_PORTS="$ports" QT_QPA_PLATFORM=offscreen "$bench_bin" run --port 1 --warmup 0 --seconds 0 2>/dev/null |
  tr ' ' '\n' | sed -n 's/^ports=//p')"
echo "ports listed at start-up: $listed"

mkfifo "$work/xev"
xev -root -event substructure >"$work/xev" &
xev_pid=$!
exec 3<"$work/xev"
trap 'kill -TERM $ptys_pid $xev_pid 2>/dev/null; wait 2>/dev/null; cleanup' EXIT

printf '%-4s %12s %12s\n' run shown_ms vmhwm_kB
times=()
for run in $(seq "$runs"); do
  t0="$(date +%s%N)"
  TARVENO_PORTS="$ports" "$tool_bin" 2>/dev/null &
  tool_pid=$!
  while read -r -t 20 -u 3 line; do [[ "$line" == MapNotify* ]] && break; done
  t1="$(date +%s%N)"
  sleep 1
  hwm="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$tool_pid/status")"
  kill -TERM "$tool_pid"
  wait "$tool_pid" 2>/dev/null || true
  ms=$(((t1 - t0) / 1000000))
  times+=("$ms")
  printf '%-4s %12s %12s\n' "$run" "$ms" "$hwm"
done
median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
echo "median launch to shown: $median ms (the first run may include font cache warm-up)"
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
