#!/usr/bin/env bash
# Builds and runs every test; then runs them again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and gives each fuzz target a short run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Each step says how long it took, so a slow run shows where its time went.
step_start=$SECONDS
took() { echo "time: $1 $((SECONDS - step_start)) s (total $SECONDS s)"; step_start=$SECONDS; }
bash "$here/scripts/deps.sh"
took "packages"
bash "$here/scripts/build.sh" "$here/build"
took "build"
(cd "$here/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2) | tee "$here/build/ctest.log"
took "tests"
# The Debian package of that build: checked, installed, run from /usr/bin, removed.
bash "$here/scripts/package_check.sh" "$here/build"
took "package"

# Any sanitizer report ends the test that made it, and with it the run. Leaks are suppressed
# only inside third-party libraries (tests/lsan.supp).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp"
bash "$here/scripts/build.sh" "$here/build-asan" -DTARVENO_SANITIZE=ON
took "sanitized build"
(cd "$here/build-asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2) \
  | tee "$here/build-asan/ctest.log"
took "sanitized tests"

# libFuzzer needs clang; only the fuzz targets are built there. Each target starts from the
# seeds in fuzz/corpus in a scratch folder, so the repository's seeds stay as they are.
# fuzz_receive (the whole window) is left to the longer runs in fuzz/RESULTS.md: building the
# window a third time costs minutes here, and fuzz_engine drives the same receive path.
fuzz="$here/build-fuzz"
source "$here/scripts/compiler_cache.sh"
cmake -S "$here" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTARVENO_FUZZ=ON >/dev/null
targets=(fuzz_conversions fuzz_frames fuzz_engine)
cmake --build "$fuzz" -j"$(nproc)" --target "${targets[@]}"
mkdir -p "$fuzz/artifacts"
for target in "${targets[@]}"; do
  work="$(mktemp -d)"
  # A crash, a leak, a failed invariant or an input running over 25 s fails the run; the
  # input is kept in build-fuzz/artifacts.
  if ! "$fuzz/fuzz/$target" -max_total_time=10 -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$fuzz/artifacts/$target-" "$work" "$here/fuzz/corpus/$target" \
      >"$fuzz/$target.log" 2>&1; then
    tail -n 60 "$fuzz/$target.log"
    rm -rf "$work"
    echo "fuzz: $target failed; see $fuzz/$target.log" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$fuzz/$target.log" || true
  rm -rf "$work"
done
took "fuzz"

# The Windows zip under Wine, where Qt for Windows was built once (CI machines have none).
win_qt="${TARVENO_WIN_QT:-$HOME/.cache/tarveno/qt-6.4.2-mingw64-net}"
if [ -f "$win_qt/.complete" ]; then
  bash "$here/scripts/windows.sh"
  took "windows build"
  bash "$here/scripts/wine_smoke.sh"
  took "wine"
else
  echo "windows: skipped, no Qt for Windows in $win_qt (build it once, ~40 min: bash scripts/windows.sh --qt-only)"
fi

# One closing line for the whole run: every ctest run above passed, or the script stopped there.
ran() { sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$1"; }
echo "tests: $(( $(ran "$here/build/ctest.log") + $(ran "$here/build-asan/ctest.log") )) passed, 0 failed"
