#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra cmake args after).
# Optimised as released, without debug information: writing it took a third of the compile
# time, the sanitized build keeps line tables for its reports, and a profile wants a build of
# its own (bash scripts/build.sh build-profile -DCMAKE_BUILD_TYPE=RelWithDebInfo). Each
# library's files are compiled together (unity build): they share Qt's headers, read once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$here/build}"
shift || true
source "$here/scripts/compiler_cache.sh"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON \
  "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
