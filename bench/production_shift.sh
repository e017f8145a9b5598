#!/usr/bin/env bash
# A production shift as a line's script runs it: module after module through `tarveno-cli test`,
# each a new simulated module at its factory settings, with faults on the way (modules out of
# their limits, noisy and lossy lines, no module, a record locked by another program, a
# signal at the search or the samples, a refused serial number, and modules commissioned before:
# one left untouched without --retest, one given a new station (found at another baud), one
# retested at its own station).
# After every module the exit code is checked against what stdout says, what the record holds
# (through `tarveno-cli history`), the reports in the folder and where the module answers.
# Prints one line per mismatch and their count (goal: 0).
# Usage: bash bench/production_shift.sh [modules, default 50]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVENO_BUILD:-$here/build}"
sim_bin="$build/tools/module_sim/tarveno-module-sim"
cli_bin="$build/src/cli/tarveno-cli"
for bin in "$sim_bin" "$cli_bin"; do
  [ -x "$bin" ] || { echo "bench: $bin is missing; build it first (or set TARVENO_BUILD)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "bench: sqlite3 is missing (scripts/deps.sh installs it)" >&2; exit 1; }
modules="${1:-50}"

work="$(mktemp -d)"
sim_pid=""
locker_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$locker_pid" ]; then kill -TERM "$locker_pid" 2>/dev/null || true; wait "$locker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

record="$work/reports/record.sqlite"
reports="$work/reports"
cat >"$work/plan.json" <<'JSON'
{"version": 1, "name": "shift", "samples": 20, "interval_ms": 50, "noise_limit": 1.0,
 "next_station": 10, "baud": 19200,
 "channels": [{"register": 0, "reference": 10, "tolerance": 0.5}, {"register": 6, "reference": 70, "tolerance": 0.5},
              {"register": 13, "reference": 140, "tolerance": 0.5}]}
JSON
good=100,200,300,400,700,800,900,1000,1100,1200,1300,1400
off=100,200,300,400,732,800,900,1000,1100,1200,1300,1400

mismatches=0
mismatch() {
  mismatches=$((mismatches + 1))
  echo "  MISMATCH module $n ($scenario): $*"
}
# Modules in the record, and the newest one's fields as "verdict station retest" (retest "-"
# for a new module).
rows() { "$cli_bin" history --record "$record" --format json 2>/dev/null | grep -c '^{' || true; }
newest() {
  "$cli_bin" history --record "$record" --format json 2>/dev/null | head -n 1 |
    sed -n 's/.*"retest":"\([a-z]*\)".*"station":\([0-9null]*\).*"verdict":"\([A-Z]*\)".*/\3 \2 \1/p' |
    sed 's/ $/ -/'
}
# The module's register 4 when the simulator stopped: where it answers now.
module_station() { sed -n 's/^registers: [0-9]* [0-9]* [0-9]* [0-9]* \([0-9]*\) .*/\1/p' "$work/sim.out"; }
wait_for() {  # text in the tool's standard error, up to 20 s
  for _ in $(seq 200); do grep -q "$1" "$work/err" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

scenarios=(good off noisy lossy none locked sigint sigterm badserial commissioned renew keep)
declare -A seen
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$cli_bin" test --help >/dev/null
before=0
for n in $(seq "$modules"); do
  scenario="${scenarios[$(((n - 1) % ${#scenarios[@]}))]}"
  sim_args=(--channels "$good" --seed "$n")
  serial="SHIFT-$n"
  retest=()
  case "$scenario" in
    off) sim_args=(--channels "$off" --seed "$n") ;;
    noisy) sim_args+=(--corrupt 0.1) ;;
    lossy) sim_args+=(--drop 0.1) ;;
    none | sigterm) sim_args+=(--drop 1) ;;
    commissioned) sim_args+=(--station 2 --baud 19200) ;;
    renew) sim_args+=(--station 3 --baud 38400); retest=(--retest renew) ;;
    keep) sim_args+=(--station 4 --baud 19200); retest=(--retest keep) ;;
    badserial) serial=$'SHIFT\n'"$n" ;;
  esac
  "$sim_bin" --link "$work/com3" "${sim_args[@]}" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q '^device: ' "$work/sim.out" && break; sleep 0.1; done
  : >"$work/err"
  "$cli_bin" test --plan "$work/plan.json" --port "$work/com3" --record "$record" --report-dir "$reports" \
    --operator shift --serial "$serial" "${retest[@]}" >"$work/out" 2>"$work/err" &
  tool=$!
  case "$scenario" in
    locked)
      # Another program holds the record's lock as the module would be kept, longer than the
      # tool waits for it (10 s).
      wait_for '采样 15/' || true
      (echo "BEGIN EXCLUSIVE;"; sleep 12; echo "ROLLBACK;") | sqlite3 "$record" &
      locker_pid=$!
      ;;
    sigint) wait_for '采样 5/' && kill -INT "$tool" ;;
    sigterm) wait_for '再次查找模块' && kill -TERM "$tool" ;;
  esac
  code=0
  wait "$tool" || code=$?
  if [ -n "$locker_pid" ]; then wait "$locker_pid" 2>/dev/null || true; locker_pid=""; fi
  kill -TERM "$sim_pid"; wait "$sim_pid" || true; sim_pid=""
  seen[$code]=$((${seen[$code]:-0} + 1))

  out="$(cat "$work/out")"
  after="$(rows)"
  added=$((after - before))
  read -r kept_verdict kept_station kept_retest <<<"$(newest) "
  said_station="$(sed -n 's/^verdict=[A-Z_]* station=\([0-9]*\) .*/\1/p' <<<"$out")"
  station_now="$(module_station)"
  # Where the module answered before the test: the factory's station, or its own.
  case "$scenario" in commissioned) station_before=2 ;; renew) station_before=3 ;; keep) station_before=4 ;; *) station_before=1 ;; esac
  said_retest="$(sed -n 's/.* retest=\([a-z]*\).*/\1/p' <<<"$out")"
  [ "$said_retest" = "${retest[1]:-}" ] || mismatch "--retest ${retest[1]:-none}, but stdout says retest=$said_retest"
  pdf=""
  [ -n "$said_station" ] && pdf="$(find "$reports" -name "*-station$said_station.pdf" | head -n 1)"
  case "$code" in
    0 | 7)
      want=PASS; [ "$code" -eq 7 ] && want=FAIL
      [[ "$out" == "verdict=$want station="* ]] || mismatch "exit $code, but stdout: $out"
      [ "$added" -eq 1 ] || mismatch "exit $code, but $added modules added to the record"
      [ "$kept_verdict" = "$want" ] && [ "$kept_station" = "$said_station" ] && [ "$kept_retest" = "${retest[1]:--}" ] ||
        mismatch "exit $code, station $said_station, but the record's newest: $kept_verdict $kept_station $kept_retest"
      [ -n "$pdf" ] && [ -f "${pdf%.pdf}.html" ] || mismatch "exit $code, but no report for station $said_station"
      [ "$station_now" = "$said_station" ] || mismatch "said station $said_station, the module answers at $station_now"
      ;;
    8)
      [[ "$out" == "verdict=NOT_KEPT "* ]] || mismatch "exit 8, but stdout: $out"
      [ "$added" -eq 0 ] || mismatch "exit 8 (not kept), but $added modules added to the record"
      [ "$station_now" = "$said_station" ] || mismatch "said station $said_station, the module answers at $station_now"
      ;;
    130 | 143)
      if [[ "$out" == "verdict=CANCELLED "* ]]; then
        [ "$added" -eq 1 ] && [ "$kept_verdict" = CANCELLED ] && [ "$kept_station" = "$said_station" ] ||
          mismatch "exit $code, cancelled at $said_station, but the record's newest: $kept_verdict $kept_station (+$added)"
        if [[ "$out" == *"moved=yes"* ]]; then
          [ "$station_now" = "$said_station" ] || mismatch "said moved to $said_station, the module answers at $station_now"
        fi
      else
        [ -z "$out" ] || mismatch "exit $code, stdout: $out"
        [ "$added" -eq 0 ] || mismatch "exit $code, nothing said kept, but $added modules added"
        grep -q '模块未改动' "$work/err" || mismatch "exit $code, and the module's state not said"
        [ "$station_now" = "$station_before" ] || mismatch "said untouched, the module answers at $station_now"
      fi
      ;;
    11)
      # Commissioned before and not told to retest: read, never written, nothing kept.
      [[ "$out" == "verdict=COMMISSIONED station= baud= old_station=$station_before "* ]] || mismatch "exit 11, but stdout: $out"
      [ "$added" -eq 0 ] || mismatch "exit 11 (untouched), but $added modules added to the record"
      [ "$station_now" = "$station_before" ] || mismatch "exit 11 (untouched), the module answers at $station_now"
      grep -q -- '--retest keep' "$work/err" || mismatch "exit 11, and how to go on not said"
      ;;
    *)
      # Never measured: nothing kept, nothing to sign, the module where it was (or, for a step
      # that failed after the write, a FAIL line and a row).
      if [[ "$out" == "verdict=FAIL "* ]]; then
        [ "$added" -eq 1 ] && [ "$kept_verdict" = FAIL ] || mismatch "exit $code with a FAIL line, but the record's newest: $kept_verdict (+$added)"
      else
        [ -z "$out" ] || mismatch "exit $code, stdout: $out"
        [ "$added" -eq 0 ] || mismatch "exit $code, but $added modules added to the record"
        [ "$station_now" = "$station_before" ] || mismatch "exit $code, the module answers at $station_now"
      fi
      ;;
  esac
  # What each scenario must end in.
  case "$scenario:$code" in
    good:0 | off:7 | noisy:0 | noisy:7 | lossy:0 | lossy:7 | none:2 | locked:8 | sigint:130 | sigterm:143 | badserial:1) ;;
    commissioned:11 | renew:0 | keep:0) ;;
    *) mismatch "exit $code is not what this module must end in" ;;
  esac
  printf 'module %2d %-9s exit %3d  %s\n' "$n" "$scenario" "$code" "$(head -c 110 <<<"$out")"
  before="$after"
done
echo "exit codes seen: $(for c in "${!seen[@]}"; do printf '%s×%s ' "$c" "${seen[$c]}"; done)"
echo "modules in the record: $(rows); mismatches: $mismatches"
