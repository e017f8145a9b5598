#!/usr/bin/env bash
# The production record: an SQLite record filled with modules of 12 channels each (one committed
# transaction per module, as the line writes them), then opening it and getting today's summary.
# Usage: bash bench/record_summary.sh [modules, 10000]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVENO_BUILD:-$here/build}"
bin="$build/bench/tarveno-record-bench"
[ -f "$build/build.ninja" ] && cmake --build "$build" --target tarveno-record-bench >/dev/null
if [ ! -x "$bin" ]; then
  echo "bench: $bin is missing; build first (bash scripts/build.sh, or set TARVENO_BUILD)" >&2
  exit 1
fi
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "machine: $(nproc) cores, $cpu; load average $(cut -d' ' -f1-3 /proc/loadavg); record on $(df --output=source,fstype "${TMPDIR:-/tmp}" | tail -n1)"
"$bin" "${1:-10000}"
