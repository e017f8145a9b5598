#!/usr/bin/env bash
# Runs the tool. Without --no-sim it first starts the simulated module on a pseudo-terminal
# and maps it to COM3, so the tool has something to talk to; closing the tool stops it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Said before anything is installed or built: without a display there is nothing to show.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tarveno: no display found (DISPLAY is not set). Run it from a desktop session," >&2
  echo "or inside a virtual one: bash scripts/deps.sh && xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

bash "$here/scripts/deps.sh"
echo "tarveno: building in build/ (the first time takes a few minutes)"
bash "$here/scripts/build.sh" "$here/build" >/dev/null

if [ "${1:-}" = "--no-sim" ]; then
  exec "$here/build/src/tarveno"
fi

sim_log="$(mktemp)"
"$here/build/tools/module_sim/tarveno-module-sim" --station 1 --baud 9600 >"$sim_log" 2>&1 &
sim=$!
trap 'kill -TERM $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$sim_log"' EXIT
for _ in $(seq 50); do
  device="$(sed -n 's/^device: //p' "$sim_log")"
  [ -n "$device" ] && break
  sleep 0.1
done
if [ -z "${device:-}" ]; then
  echo "tarveno: the simulated module did not start:" >&2
  cat "$sim_log" >&2
  exit 1
fi
echo "simulated module (station 1, 9600 baud) on $device, mapped to COM3"
TARVENO_PORTS="COM3=$device" "$here/build/src/tarveno"
