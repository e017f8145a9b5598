#!/usr/bin/env bash
# Start-up of the Windows build under Wine beside the Linux build, on the same X server: from
# the launch to the MapNotify of the window titled "TARVENO…", no ports mapped on either side
# (Wine's COM ports are not the Linux pseudo-terminals startup.sh probes). One Wine run first
# starts its wineserver too; the others find it running, as Windows has its services up.
# Runs under xvfb-run when there is no display.
# Usage: bash bench/startup_wine.sh [runs, default 7]   (after bash scripts/windows.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine_private_ttys.sh" "$@"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs="${1:-7}"
version="$(sed -n 's/^project(tarveno VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
zip="$here/build-win64/tarveno-$version-win64.zip"
[ -f "$zip" ] || { echo "bench: no $zip; build it with bash scripts/windows.sh" >&2; exit 1; }
export WINEPREFIX="$here/build-win64/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -d "$WINEPREFIX/drive_c" ] || "$wine" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
unzip -q "$zip" -d "$work"
exe_dir="$(echo "$work"/tarveno-*-win64)"

machine
mkfifo "$work/xev"
xev -root -event substructure >"$work/xev" &
xev_pid=$!
exec 3<"$work/xev"
trap 'kill -TERM $xev_pid 2>/dev/null; /usr/lib/wine/wineserver64 -k 2>/dev/null; wait 2>/dev/null; cleanup' EXIT

# launch_to_shown COMMAND...: ms from the launch to the tool's window mapped; the tool is ended.
launch_to_shown() {
  local t0 t1 pid line window
  t0="$(date +%s%N)"
  "$@" >/dev/null 2>&1 &
  pid=$!
  while read -r -t 120 -u 3 line; do
    [[ "$line" == MapNotify* ]] || continue
    # The window mapped is named on the event's second line.
    read -r -t 5 -u 3 line || break
    window="$(sed -n 's/.*window \(0x[0-9a-f]*\), override.*/\1/p' <<<"$line")"
    xprop -id "$window" WM_NAME _NET_WM_NAME 2>/dev/null | grep -q TARVENO && break
  done
  t1="$(date +%s%N)"
  sleep 1
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Once with no wineserver running (it starts with the program), then with one kept running.
cold="$(cd "$exe_dir" && TARVENO_PORTS= launch_to_shown "$wine" tarveno.exe)"
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
/usr/lib/wine/wineserver64 -w 2>/dev/null || true
/usr/lib/wine/wineserver64 -p
printf '%-4s %10s %10s\n' run linux_ms wine_ms
linux=() wine_times=()
for run in $(seq "$runs"); do
  l="$(TARVENO_PORTS= launch_to_shown "$tool_bin")"
  w="$(cd "$exe_dir" && TARVENO_PORTS= launch_to_shown "$wine" tarveno.exe)"
  linux+=("$l") wine_times+=("$w")
  printf '%-4s %10s %10s\n' "$run" "$l" "$w"
done
echo "median launch to shown: Linux $(median "${linux[@]}") ms, Wine $(median "${wine_times[@]}") ms" \
  "(Wine with no wineserver running yet: $cold ms)"
echo "after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
