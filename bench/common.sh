# Shared by the benchmark scripts: where the build is, a scratch folder, the simulated module
# behind COM3, the driver, and a line describing the machine.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVENO_BUILD:-$here/build}"
sim_bin="$build/tools/module_sim/tarveno-module-sim"
bench_bin="$build/bench/tarveno-bench"
tool_bin="$build/src/tarveno"
# The benchmarks' own programs are not part of the tool's build: made here, when missing or old.
if [ -f "$build/build.ninja" ] && ! cmake --build "$build" --target bench_programs >"${TMPDIR:-/tmp}/bench-build.log" 2>&1; then
  cat "${TMPDIR:-/tmp}/bench-build.log" >&2
  echo "bench: building the benchmarks' programs in $build failed" >&2
  exit 1
fi
for bin in "$sim_bin" "$bench_bin" "$tool_bin"; do
  if [ ! -x "$bin" ]; then
    echo "bench: $bin is missing; build first (bash scripts/build.sh, or set TARVENO_BUILD)" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim [sim options...]: the simulated module on a fresh pty, linked at $work/com3.
start_sim() {
  "$sim_bin" --link "$work/com3" "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q '^device: ' "$work/sim.out" && return 0
    sleep 0.1
  done
  echo "bench: the simulated module did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
}

# stop_sim: stops it and leaves its final counts line in $sim_counts.
stop_sim() {
  kill -TERM "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=""
  sim_counts="$(sed -n 's/^counts: //p' "$work/sim.out")"
}

# run_driver ARGS...: the driver with COM3 mapped to the simulated module, offscreen.
run_driver() {
  TARVENO_PORTS="COM3=$work/com3" QT_QPA_PLATFORM=offscreen "$bench_bin" "$@" 2>"$work/driver.err" || {
    cat "$work/driver.err" >&2
    exit 1
  }
}

# field NAME LINE: the value of NAME=value in a key=value line.
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

machine() {
  local cpu ram
  cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
  ram="$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "machine: $(nproc) cores, $cpu, $ram RAM; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# cli_rate PORT BAUD SECONDS: tarveno-cli polling 14 registers back to back for SECONDS, ended by
# Ctrl+C; answered polls per second, from the command's own summary line.
cli_rate() {
  "$build/src/cli/tarveno-cli" read --port "$1" --baud "$2" --count 14 --forever --interval 1 --format json \
    >/dev/null 2>"$work/cli.err" &
  local pid=$!
  sleep "$3"
  kill -INT "$pid"
  wait "$pid" || true
  local answered
  answered="$(sed -n 's/.*answered=\([0-9]*\).*/\1/p' "$work/cli.err")"
  awk -v a="${answered:-0}" -v s="$3" 'BEGIN { printf "%.2f", a / s }'
}
