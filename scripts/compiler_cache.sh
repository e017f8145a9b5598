# Sourced by the build scripts: cmake arguments in $launcher that keep compiled objects in
# ccache (~/.cache/ccache) when it is installed, keyed by their content, not by where the
# clone lies, so a second build of the same sources takes seconds.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" CCACHE_NOHASHDIR=true
fi
