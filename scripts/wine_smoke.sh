#!/usr/bin/env bash
# The Windows zip under Wine: both programs print their version, and the window opens on a
# virtual X server showing its Chinese title.
#   bash scripts/wine_smoke.sh [--zip FILE] [--screenshot FILE] [--serial SIM]
# --screenshot: a picture of the window.  --serial SIM: the Linux simulated module on a
# pseudo-terminal linked as Wine's COM3, read once with plain ReadFile (tests/wine/com_probe.c)
# and once with tarveno-cli.exe; told, not judged, since QSerialPort's reads do not complete on
# a pseudo-terminal under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine_private_ttys.sh" "$@"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/build-win64"
version="$(sed -n 's/^project(tarveno VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
zip="$out/tarveno-$version-win64.zip"
screenshot=
sim=
while [ $# -gt 0 ]; do
  case "$1" in
    --zip) zip="$2"; shift 2 ;;
    --screenshot) screenshot="$2"; shift 2 ;;
    --serial) sim="$2"; shift 2 ;;
    *) echo "usage: $0 [--zip FILE] [--screenshot FILE] [--serial SIM]" >&2; exit 2 ;;
  esac
done
say() { echo "wine: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

missing=()
for p in wine64 xvfb xauth x11-utils imagemagick unzip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Debian keeps Wine's loader off PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
[ -f "$zip" ] || fail "no $zip: build it with bash scripts/windows.sh"

export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX/drive_c" ] || { say "making the Wine prefix $WINEPREFIX"; "$wine" wineboot -i >/dev/null 2>&1; }

run="$(mktemp -d)"
xvfb_pid=
sim_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com3"
  rm -rf "$run"
}
trap cleanup EXIT
unzip -q "$zip" -d "$run"
dir="$(echo "$run"/tarveno-*-win64)"

# --- versions ------------------------------------------------------------------------------
for exe in tarveno tarveno-cli; do
  said="$(cd "$dir" && timeout 60 "$wine" "$exe.exe" --version 2>/dev/null | tr -d '\r')" || true
  [ "$said" = "$exe $version" ] || fail "$exe.exe --version said '$said', expected '$exe $version'"
  say "$exe.exe --version: $said"
done

# --- the installer -------------------------------------------------------------------------
setup="$out/tarveno-$version-setup.exe"
if [ -f "$setup" ]; then
  shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TARVENO 模块设置测试.lnk"
  installed="$WINEPREFIX/drive_c/Program Files/TARVENO"
  timeout 120 "$wine" "$setup" /S >/dev/null 2>&1 || fail "the installer failed"
  [ -f "$installed/tarveno.exe" ] && [ -f "$installed/platforms/qwindows.dll" ] ||
    fail "the installer left no tarveno.exe with its platform plugin in $installed"
  [ -f "$shortcut" ] || fail "the installer made no Start-menu entry 'TARVENO 模块设置测试'"
  # The uninstaller runs a copy of itself and returns at once.
  timeout 60 "$wine" "C:\\Program Files\\TARVENO\\uninstall.exe" /S >/dev/null 2>&1 || true
  for _ in $(seq 100); do [ -e "$installed" ] || [ -e "$shortcut" ] || break; sleep 0.2; done
  [ ! -e "$installed" ] && [ ! -e "$shortcut" ] || fail "the uninstaller left $installed or the Start-menu entry"
  say "installer: installed with its Start-menu entry, and uninstalled"
  # The uninstaller's copy of itself may still be running: start the window on a fresh server.
  "$wineserver" -k 2>/dev/null || true
fi

# --- the window ----------------------------------------------------------------------------
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
title="TARVENO模块设置测试软件 Dravick"
start=$(date +%s%N)
(cd "$dir" && exec "$wine" tarveno.exe >/dev/null 2>&1) &
window=
# The first start in a fresh prefix on a busy machine can take a minute and more.
for _ in $(seq 1800); do
  window="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n1)" || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled '$title' within 180 s"
say "window '$title' shown $(( ($(date +%s%N) - start) / 1000000 )) ms after launch"
if [ -n "$screenshot" ]; then
  sleep 3  # the start-up probe and the first paint
  import -window "$window" "$screenshot"
  say "screenshot: $screenshot"
fi

# --- the COM path --------------------------------------------------------------------------
if [ -n "$sim" ]; then
  "$wineserver" -k 2>/dev/null || true
  "$sim" --baud 9600 >"$run/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q '^device: ' "$run/sim.out" && break; sleep 0.1; done
  ln -sfn "$(readlink -f "$(sed -n 's/^device: //p' "$run/sim.out")")" "$WINEPREFIX/dosdevices/com3"
  x86_64-w64-mingw32-gcc-posix -O2 -o "$run/com_probe.exe" "$here/tests/wine/com_probe.c"
  if timeout 30 "$wine" "$run/com_probe.exe" COM3 >"$run/probe.out" 2>&1; then
    say "COM3 with plain ReadFile: $(tr -d '\r' <"$run/probe.out" | tail -n1)"
  else
    say "COM3 with plain ReadFile did not read the answer: $(tr -d '\r' <"$run/probe.out" | tr '\n' ' ')"
  fi
  start=$(date +%s%N)
  rc=0
  (cd "$dir" && timeout 30 "$wine" tarveno-cli.exe read --port COM3 >"$run/cli.out" 2>&1) || rc=$?
  say "tarveno-cli.exe read --port COM3: exit $rc after $(( ($(date +%s%N) - start) / 1000000 )) ms: $(tr -d '\r' <"$run/cli.out" | tr '\n' ' ')"
fi
say "passed"
