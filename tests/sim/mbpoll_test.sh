#!/usr/bin/env bash
# The simulated module against a third-party MODBUS RTU master: mbpoll, through a socat pty pair.
# usage: mbpoll_test.sh PATH/TO/tarveno-module-sim
set -uo pipefail

SIM=${1:?usage: mbpoll_test.sh PATH/TO/tarveno-module-sim}
for tool in socat mbpoll; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh installs it)"; exit 1; }
done

DIR=$(mktemp -d)
SOCAT_PID=
BRIDGE_PID=
SIM_PID=
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  [ -n "$SOCAT_PID" ] && kill "$SOCAT_PID" 2>/dev/null && wait "$SOCAT_PID" 2>/dev/null
  [ -n "$BRIDGE_PID" ] && kill "$BRIDGE_PID" 2>/dev/null && wait "$BRIDGE_PID" 2>/dev/null
  rm -rf "$DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  [ -f "$DIR/last" ] && { echo "--- last mbpoll output:"; cat "$DIR/last"; }
  [ -f "$DIR/sim.out" ] && { echo "--- simulator output:"; cat "$DIR/sim.out"; }
  exit 1
}

# Waits up to 3 s for a condition given as a command.
wait_for() {
  for _ in $(seq 30); do "$@" && return 0; sleep 0.1; done
  return 1
}

socat pty,raw,echo=0,link="$DIR/a" pty,raw,echo=0,link="$DIR/b" 2>"$DIR/socat.log" &
SOCAT_PID=$!
wait_for test -e "$DIR/a" -a -e "$DIR/b" || fail "socat made no pty pair"

"$SIM" --device "$DIR/a" >"$DIR/sim.out" 2>&1 &
SIM_PID=$!
wait_for grep -q '^device: ' "$DIR/sim.out" || fail "the simulator did not report its device"

# mbpoll at 9600 8N1, 0-based register numbers, holding registers, 0.5 s answer time-out.
REQUESTS=0
mb() {
  REQUESTS=$((REQUESTS + 1))
  timeout 5 mbpoll -m rtu -b 9600 -P none -0 -t 4 -o 0.5 "$@" >"$DIR/last" 2>&1
}
read_regs() {  # station first count
  mb -a "$1" -r "$2" -c "$3" -1 "$DIR/b" || fail "mbpoll read of $3 from $2 at station $1"
}
expect_reg() {  # register value, in the last read
  grep -Eq "^\[$1\]:[[:space:]]+$2\$" "$DIR/last" || fail "register $1 should read $2"
}

read_regs 1 4 2
expect_reg 4 1
expect_reg 5 9600

mb -a 1 -r 20 "$DIR/b" 1234 || fail "single-register write"
read_regs 1 20 1
expect_reg 20 1234

mb -a 1 -r 30 "$DIR/b" 11 22 33 || fail "several-register write"
read_regs 1 30 3
expect_reg 30 11
expect_reg 31 22
expect_reg 32 33

# Channel values move, but stay within 10.0 times the channel number ±5.0, in tenths.
read_regs 1 0 14
for ch in 0 1 2 3 6 7 8 9 10 11 12 13; do
  value=$(sed -nE "s/^\[$ch\]:[[:space:]]+(-?[0-9]+)\$/\1/p" "$DIR/last")
  [ -n "$value" ] || fail "channel register $ch missing"
  lo=$(( (ch + 1) * 100 - 50 )); hi=$(( (ch + 1) * 100 + 50 ))
  [ "$value" -ge "$lo" ] && [ "$value" -le "$hi" ] || fail "channel register $ch is $value, not $lo..$hi"
done

# Reading past register 255 is refused with exception 02.
mb -a 1 -r 250 -c 10 -1 "$DIR/b" && fail "a read past register 255 should fail"
grep -qi 'illegal data address' "$DIR/last" || fail "expected mbpoll to report illegal data address"

# A new station address is answered from the old one, then used.
mb -a 1 -r 4 "$DIR/b" 7 || fail "station write"
read_regs 7 4 1
expect_reg 4 7
mb -a 1 -r 4 -c 1 -1 "$DIR/b" && fail "the old station 1 should no longer answer"

kill -TERM "$SIM_PID"
wait "$SIM_PID" || fail "the simulator did not exit 0"
SIM_PID=
counts=$(grep '^counts: ' "$DIR/sim.out") || fail "no counts line"
# mbpoll makes one request per call; the last one, to the old station, goes unanswered.
echo "$counts" | grep -q " requests=$REQUESTS " || fail "expected $REQUESTS requests: $counts"
echo "$counts" | grep -q " answers=$((REQUESTS - 1)) " || fail "expected $((REQUESTS - 1)) answers: $counts"
echo "$counts" | grep -q " ignored-bad-crc=0 " || fail "no frame should have been damaged: $counts"

# Three modules on one line behind a serial device server: socat joins a pty to the
# simulator's TCP port (raw RTU frames), and mbpoll polls stations 1, 2 and 5 in turn.
"$SIM" --tcp 0 --stations 1,2,5 >"$DIR/sim.out" 2>&1 &
SIM_PID=$!
wait_for grep -q '^device: tcp://' "$DIR/sim.out" || fail "the simulator did not report its TCP port"
PORT=$(sed -nE 's|^device: tcp://127\.0\.0\.1:([0-9]+)$|\1|p' "$DIR/sim.out")
[ -n "$PORT" ] || fail "no port in the simulator's device line"
socat pty,raw,echo=0,link="$DIR/c" tcp:127.0.0.1:"$PORT" 2>>"$DIR/socat.log" &
BRIDGE_PID=$!
wait_for test -e "$DIR/c" || fail "socat made no pty for the TCP port"
mb -a 1,2,5 -r 4 -c 1 -1 "$DIR/c" || fail "mbpoll read of stations 1, 2 and 5 over TCP"
got=$(awk '/Polling slave/ { s = $4; sub(/\.+$/, "", s) } /^\[4\]:/ { printf "%s=%s ", s, $2 }' "$DIR/last")
[ "$got" = "1=1 2=2 5=5 " ] || fail "each station should read its own address in register 4, got: $got"
kill -TERM "$SIM_PID"
wait "$SIM_PID" || fail "the simulator on TCP did not exit 0"
SIM_PID=
grep -q ' requests=3 answers=3 .* collided=0 connections=1 ' "$DIR/sim.out" ||
  fail "expected three answers on one connection: $(grep '^counts: ' "$DIR/sim.out")"

echo "PASS: mbpoll read and wrote the simulated module ($REQUESTS requests), and read three stations over TCP"
