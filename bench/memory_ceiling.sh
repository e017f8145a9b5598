#!/usr/bin/env bash
# Memory over a long run: the real window (the driver's MainWindow on the real serial control
# and timers) on an X server, automatic reading of 14 registers every 1 ms at 57600 baud
# against the paced simulated module, with the traffic record and the chart open beside it.
# Samples the driver's resident memory (VmRSS) every step and prints minutes -> MB, so the
# plateau (or its absence) shows. Runs under xvfb-run when there is no display.
# Usage: bash bench/memory_ceiling.sh [minutes, default 30] [seconds per sample, default 60]
# A long run is best started niced in the background:
#   nice -n 10 bash bench/memory_ceiling.sh 20 > memory.log 2>&1 &
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
minutes="${1:-30}"
step="${2:-60}"

machine
start_sim --baud 57600
TARVENO_PORTS="COM3=$work/com3" "$bench_bin" run --baud 57600 --count 14 --interval 1 \
  --traffic 1 --chart 1 --warmup 0 --seconds "$((minutes * 60))" --heap-every "$step" >"$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
stop_driver() {
  if [ -n "$driver_pid" ]; then kill -TERM "$driver_pid" 2>/dev/null || true; wait "$driver_pid" 2>/dev/null || true; fi
  cleanup
}
trap stop_driver EXIT

rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$driver_pid/status" 2>/dev/null; }
hwm_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$driver_pid/status" 2>/dev/null; }

# The C heap beside it, from the driver's last "heap:" line: live is what the program holds,
# kept is what glibc holds from the system for it (live + free + mmapped). Live flat while kept
# rises is the allocator's keeping; live rising is a store without a bound.
heap_mb() { grep '^heap:' "$work/driver.err" 2>/dev/null | tail -n1 | awk '{
  for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
  if (NF) printf "%.1f %.1f", f["in_use_kB"] / 1024, (f["arena_kB"] + f["mmap_kB"]) / 1024; else printf "- -" }'; }
printf '%-8s %10s %10s %10s %10s\n' minutes rss_MB peak_MB heap_live heap_kept
t0="$(date +%s)"
next=0
while kill -0 "$driver_pid" 2>/dev/null; do
  now="$(date +%s)"
  if [ "$((now - t0))" -ge "$next" ]; then
    rss="$(rss_kb)"
    hwm="$(hwm_kb)"
    read -r live kept <<<"$(heap_mb)"
    [ -n "$rss" ] && awk -v s="$((now - t0))" -v r="$rss" -v h="$hwm" -v l="${live:--}" -v k="${kept:--}" \
      'BEGIN { printf "%-8.1f %10.1f %10.1f %10s %10s\n", s / 60, r / 1024, h / 1024, l, k }'
    next=$((next + step))
  fi
  sleep 1
done
wait "$driver_pid" || { cat "$work/driver.err" >&2; exit 1; }
driver_pid=""
echo "driver: $(cat "$work/driver.out")"
stop_sim
echo "module: $sim_counts"
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
