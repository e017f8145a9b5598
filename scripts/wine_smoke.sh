#!/usr/bin/env bash
# The Windows zip under Wine: both programs print their version, and the window opens on a
# virtual X server showing its Chinese title.
#   bash scripts/wine_smoke.sh [--zip FILE] [--screenshot FILE] [--serial SIM]
# --screenshot: a picture of the window.  --serial SIM: the Linux simulated module on a
# pseudo-terminal linked as Wine's COM3, read once with plain ReadFile (tests/wine/com_probe.c)
# and once with tarveno-cli.exe; told, not judged, since QSerialPort's reads do not complete on
# a pseudo-terminal under Wine. Then the Linux simulated module behind a TCP port, as a serial
# device server: tarveno-cli.exe reads, writes, re-addresses, searches and runs the production
# test there (record and report in the Wine prefix), and the window finds and polls it with every
# entry's text drawn; judged.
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
for p in wine64 xvfb xauth x11-utils imagemagick xdotool unzip; do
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
  [ -n "${gateway_pid:-}" ] && kill "$gateway_pid" 2>/dev/null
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
# The window's X id once it is shown, in $window. The first start in a fresh prefix on a busy
# machine can take a minute and more.
await_window() {  # <what, for the failure>
  window=
  for _ in $(seq 1800); do
    window="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n1)" || true
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  fail "no window titled '$title' within 180 s$1"
}
await_window ""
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
# --- a serial device server: the Linux simulated module over TCP ---------------------------
# Where QSerialPort cannot reach a pseudo-terminal under Wine, a network port can: the same
# programs, their real line engine, against the module behind a device server.
module_sim="${sim:-$here/build/tools/module_sim/tarveno-module-sim}"
if [ -x "$module_sim" ]; then
  "$wineserver" -k 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  "$module_sim" --tcp 127.0.0.1:0 --baud 9600 --station 1 --channels "$(seq -s, 100 100 1200)" >"$run/tcp.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q '^device: ' "$run/tcp.out" && break; sleep 0.1; done
  net="$(sed -n 's/^device: //p' "$run/tcp.out")"
  [ -n "$net" ] || fail "the simulated module did not listen on TCP: $(cat "$run/tcp.out")"
  cli_once() {  # <args...>: one run of tarveno-cli.exe; its exit in $rc, its output in cli.txt
    rc=0
    local t0; t0=$(date +%s%N)
    # Wine's own errors kept beside the program's, for a failure to name its cause.
    (cd "$dir" && WINEDEBUG=-all,err+all timeout 60 "$wine" tarveno-cli.exe "$@" >"$run/cli.out" 2>"$run/cli.err") || rc=$?
    tr -d '\r' <"$run/cli.out" >"$run/cli.txt"
    say "tarveno-cli.exe $*: exit $rc in $(( ($(date +%s%N) - t0) / 1000000 )) ms: $(head -c 160 "$run/cli.txt" | tr '\n' ' ')"
  }
  cli_exe() {  # <expected exit> <args...>: runs tarveno-cli.exe, judges its exit, keeps its output
    local expected="$1"; shift
    cli_once "$@"
    # tarveno-cli always says why it fails; an exit with no word at all, in a few tens of
    # milliseconds, is Wine's loader giving up before the program ran (seen once on CI): once more.
    if [ "$rc" != "$expected" ] && [ ! -s "$run/cli.out" ] && ! grep -qv '^[0-9a-f]*:err:' "$run/cli.err"; then
      say "no word from tarveno-cli.exe or Wine ($(tr -d '\r' <"$run/cli.err" | tr '\n' ' ')): once more"
      sleep 1
      cli_once "$@"
    fi
    [ "$rc" = "$expected" ] || fail "tarveno-cli.exe $* exited $rc, expected $expected: $(tr -d '\r' <"$run/cli.err" | tr '\n' ' ')"
  }
  cli_exe 0 read --port "$net" --count 14 --format csv
  grep -q '10\.0' "$run/cli.txt" || fail "the read did not show channel 1 at 10.0"
  cli_exe 0 write --port "$net" --address 20 --values 1234
  cli_exe 0 read --port "$net" --address 20 --count 1 --format json
  grep -q '123\.4' "$run/cli.txt" || fail "register 20 did not read back as written"
  cli_exe 0 readdress --port "$net" --station 1 --to-station 7 --to-baud 19200
  cli_exe 0 --ports "COM7=$net" search
  # Over TCP the device server's own setting is the line's baud: the first pass finds it, and
  # the module's baud register tells what it was given.
  grep -q 'port=COM7 .*station=7 baud_register=19200' "$run/cli.txt" || fail "the search did not find station 7 on COM7"
  # The production test: back to station 1 at 9600 first, as a new module comes to the bench.
  cli_exe 0 readdress --port "$net" --baud 19200 --station 7 --to-station 1 --to-baud 9600
  plan="$WINEPREFIX/drive_c/tarveno-plan.json"
  # The simulator's --channels above fill the channel registers in this order with 10.0, 20.0, …
  channels=""
  n=0
  for reg in 0 1 2 3 6 7 8 9 10 11 12 13; do
    n=$((n + 1))
    channels="$channels${channels:+, }{\"register\": $reg, \"reference\": $((n * 10)), \"tolerance\": 0.5}"
  done
  printf '{"version": 1, "name": "出厂测试", "samples": 5, "interval_ms": 10, "noise_limit": 1.0, "next_station": 10, "baud": 19200, "channels": [%s]}\n' "$channels" >"$plan"
  rm -rf "$WINEPREFIX/drive_c/tarveno-reports"
  cli_exe 0 test --port "$net" --plan 'C:\tarveno-plan.json' --record 'C:\tarveno-reports\record.sqlite' \
    --report-dir 'C:\tarveno-reports' --operator wine --serial WINE-1
  grep -q 'verdict=PASS' "$run/cli.txt" || fail "the production test did not say PASS"
  ls "$WINEPREFIX/drive_c/tarveno-reports/"*.pdf "$WINEPREFIX/drive_c/tarveno-reports/record.sqlite" >/dev/null ||
    fail "the production test left no report or record in the Wine prefix"
  cli_exe 0 history --record 'C:\tarveno-reports\record.sqlite' --serial WINE-1
  grep -q 'WINE-1' "$run/cli.txt" || fail "the record's history does not list WINE-1"
  say "over TCP: read, write, readdress, search, test (PASS, record and report in C:\\tarveno-reports) and history passed"
  # --- a MODBUS TCP gateway: the Linux simulated gateway, its module at unit 1 ---------------
  "$module_sim" --mbap 127.0.0.1:0 --baud 9600 --station 1 --channels "$(seq -s, 100 100 1200)" >"$run/mbap.out" 2>&1 &
  gateway_pid=$!
  for _ in $(seq 50); do grep -q '^device: ' "$run/mbap.out" && break; sleep 0.1; done
  gateway="$(sed -n 's/^device: //p' "$run/mbap.out")"
  [ -n "$gateway" ] || fail "the simulated gateway did not listen: $(cat "$run/mbap.out")"
  cli_exe 0 read --port "$gateway" --count 14 --format csv
  grep -q '10\.0' "$run/cli.txt" || fail "the read through the gateway did not show channel 1 at 10.0"
  # The unit id is the station: re-addressed, the module answers under its new unit id.
  cli_exe 0 readdress --port "$gateway" --station 1 --to-station 4 --to-baud 9600
  cli_exe 0 read --port "$gateway" --station 4 --address 4 --count 2 --format json
  grep -q '"registers":\[4,9600\]' "$run/cli.txt" || fail "unit 4 did not answer with station 4 at 9600"
  # A unit nobody has: the gateway's own 0B, exit 10.
  cli_exe 10 read --port "$gateway" --station 9
  kill "$gateway_pid" 2>/dev/null; wait "$gateway_pid" 2>/dev/null || true
  gateway_pid=""
  say "through a MODBUS TCP gateway: read, readdress, read at the new unit and the gateway's 0B (exit 10) passed"
  # The window on the same network port: 查找 finds the module (station 10 at 19200 after the
  # test), 自动读取 polls it, and every entry shows its text.
  "$wineserver" -k 2>/dev/null || true
  (cd "$dir" && TARVENO_PORTS="COM7=$net" exec "$wine" tarveno.exe >/dev/null 2>&1) &
  await_window " on the network port"
  sleep 3
  geometry="$(xwininfo -id "$window")"
  wx="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")"
  wy="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")"
  click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; }
  click 188 248  # 查找
  sleep 8        # 9600 at station 0 is silent for 2 s, then 19200 answers
  xdotool key Return  # closes "模块连接成功！"
  sleep 1
  click 247 241  # 自动读取
  sleep 4
  import -window "$window" "$run/tcp-window.png"
  # Text drawn in an entry: dark pixels inside its frame (x, y, width, height, name).
  drawn() {
    local dark
    dark="$(convert "$run/tcp-window.png" -crop "$3x$4+$1+$2" +repage -colorspace Gray -threshold 55% -negate \
      -format '%[fx:mean]' info:)"
    # An empty entry has none; one digit ("4") darkens about 2 %.
    if ! awk -v d="$dark" 'BEGIN { exit !(d > 0.005) }'; then
      cp "$run/tcp-window.png" "$out/wine-window-failed.png"
      fail "no text drawn in $5 (dark share $dark; the picture: $out/wine-window-failed.png)"
    fi
  }
  drawn 379 235 58 18 站号
  drawn 483 235 42 18 命令代码
  drawn 579 235 58 18 读写地址
  drawn 683 235 58 18 读写个数
  drawn 379 289 120 13 数据
  drawn 251 299 42 12 间隔时间
  drawn 83 267 40 14 通信口
  drawn 83 299 40 14 波特率
  drawn 27 27 50 18 第一通道
  drawn 147 91 50 18 第四通道  # the designed read is of 4 registers
  drawn 84 231 64 14 模块参数
  say "the window on COM7 ($net): found the module, polled it, every entry's text drawn"
  if [ -n "$screenshot" ]; then
    cp "$run/tcp-window.png" "${screenshot%.png}-tcp.png"
    say "screenshot: ${screenshot%.png}-tcp.png"
  fi
fi
say "passed"
