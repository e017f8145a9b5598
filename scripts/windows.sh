#!/usr/bin/env bash
# Cross-builds the tool for 64-bit Windows with Debian's mingw-w64 and packs
# build-win64/tarveno-<version>-win64.zip (and, with NSIS, tarveno-<version>-setup.exe).
#
# Qt for the target is built once, from Debian's qtbase source and the qtserialport and
# qtcharts tarballs in $TARVENO_QT_VENDOR, into $TARVENO_WIN_QT, and reused afterwards.
#   bash scripts/windows.sh            everything (builds the Qt cache first if it is missing)
#   bash scripts/windows.sh --qt-only  only the Qt cache
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
qt_version=6.4.2
# "-net": the cache holds QtNetwork too (network serial ports); an older cache without it
# is left alone and a new one is built beside it.
qt="${TARVENO_WIN_QT:-$HOME/.cache/tarveno/qt-$qt_version-mingw64-net}"
# The tarballs sit beside the repository; from a git worktree, beside the main checkout.
repo_root="$(cd "$here" && common="$(git rev-parse --git-common-dir 2>/dev/null)" && cd "$common/.." && pwd || echo "$here")"
vendor="${TARVENO_QT_VENDOR:-$repo_root/../shared/vendor}"
version="$(sed -n 's/^project(tarveno VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
out="$here/build-win64"
toolchain="$here/packaging/windows/mingw64.cmake"
jobs=2
qt_only=0
[ "${1:-}" = "--qt-only" ] && qt_only=1

say() { echo "windows: $*" >&2; }
die() { say "$*"; exit 1; }

# --- packages -------------------------------------------------------------------------------
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  cmake ninja-build qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  dpkg-dev xz-utils tcl zip nsis
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Qt for the target (once) ---------------------------------------------------------------
# Named after the cache, so the stage stamps of a cache built with other features never count.
work="$(dirname "$qt")/work-$(basename "$qt")"

# Debian's source of a package, fetched with a deb-src entry beside the machine's deb entry.
debian_source() {  # <source package> <file glob>
  local package="$1" glob="$2"
  mkdir -p "$work/debian" && cd "$work/debian"
  if ! compgen -G "$glob" >/dev/null; then
    if ! apt-get source --download-only "$package" >/dev/null 2>&1; then
      local list=/etc/apt/sources.list.d/tarveno-deb-src.sources
      say "adding the deb-src entry $list"
      [ -f /etc/apt/sources.list.d/debian.sources ] ||
        die "no /etc/apt/sources.list.d/debian.sources to copy a deb-src entry from"
      awk 'BEGIN{RS="";ORS="\n\n"} /Types: deb/ && /debian$|debian\n/ {print}' \
        /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' \
        | grep -v '^#' | $SUDO tee "$list" >/dev/null
      $SUDO apt-get update -qq
      apt-get source --download-only "$package" >/dev/null
    fi
  fi
  cd - >/dev/null
}

build_stage() {  # <name> <command...>: runs once, niced, logged; a stamp marks it done
  local name="$1"; shift
  [ -f "$work/$name.done" ] && return 0
  say "building $name (log: $work/$name.log)"
  local start=$SECONDS
  if ! nice -n 19 bash -c "$*" >"$work/$name.log" 2>&1; then
    tail -n 30 "$work/$name.log" >&2
    die "$name failed; see $work/$name.log"
  fi
  say "$name built in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
  touch "$work/$name.done"
}

build_qt() {
  mkdir -p "$work" "$qt"
  # Qt's own toolchain file chain-loads this one: a copy in the cache keeps it usable from
  # any checkout.
  cp "$toolchain" "$qt/mingw64.cmake"
  local start=$SECONDS
  for t in qtserialport qtcharts; do
    [ -f "$vendor/$t-everywhere-src-$qt_version.tar.xz" ] || die \
      "$t-everywhere-src-$qt_version.tar.xz is missing: set TARVENO_QT_VENDOR to the folder holding the qtserialport and qtcharts $qt_version tarballs (now: $vendor)"
  done
  (cd "$vendor" && [ ! -f SHA256SUMS ] || sha256sum --quiet --ignore-missing -c SHA256SUMS) ||
    die "the tarballs in $vendor do not match their SHA256SUMS"

  debian_source qt6-base "qt6-base_$qt_version*.orig.tar.xz"
  debian_source sqlite3 "sqlite3_*.orig.tar.xz"

  # Debian's qtbase source leaves out its bundled SQLite, so the QSQLITE driver links a static
  # SQLite made from Debian's own sqlite3 source (its amalgamation, built on the host).
  build_stage sqlite "
    set -e; cd '$work'; rm -rf sqlite-src sqlite-host && mkdir sqlite-src sqlite-host
    tar xJf debian/\$(cd debian && ls sqlite3_*.orig.tar.xz | grep -v www | head -n1) -C sqlite-src --strip-components=1
    cd sqlite-host && ../sqlite-src/configure --disable-tcl >/dev/null && make -j$jobs sqlite3.c
    x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
      -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o
    mkdir -p '$qt/sqlite/include' '$qt/sqlite/lib'
    x86_64-w64-mingw32-ar rcs '$qt/sqlite/lib/libsqlite3.a' sqlite3.o
    cp sqlite3.h sqlite3ext.h '$qt/sqlite/include/'"

  # Only what the tool uses: Core, Gui (with the PDF writer), Widgets, OpenGL for the charts,
  # Sql with QSQLITE, Network for serial device servers (plain TCP, no TLS), and Test so the
  # project configures unchanged. The +dfsg source has no
  # wintab.h, so tablet events are off.
  build_stage qtbase "
    set -e; cd '$work'
    # A build stopped part-way (a session that ended, a killed shell) goes on where it stopped:
    # the sources stay unpacked and ninja rebuilds only what is missing.
    if [ ! -f qtbase-src/.unpacked ]; then
      rm -rf qtbase-src qtbase-build && mkdir qtbase-src
      tar xJf debian/qt6-base_$qt_version*.orig.tar.xz -C qtbase-src --strip-components=1
      touch qtbase-src/.unpacked
    fi
    cmake -S qtbase-src -B qtbase-build -G Ninja -DCMAKE_TOOLCHAIN_FILE='$qt/mingw64.cmake' \
      -DTARVENO_WIN_QT='$qt' -DCMAKE_INSTALL_PREFIX='$qt' -DCMAKE_BUILD_TYPE=Release \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_printsupport=OFF \
      -DFEATURE_network=ON -DFEATURE_openssl=OFF -DFEATURE_ssl=OFF -DFEATURE_schannel=OFF -DFEATURE_dtls=OFF \
      -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON \
      -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
      -DSQLite3_INCLUDE_DIR='$qt/sqlite/include' -DSQLite3_LIBRARY='$qt/sqlite/lib/libsqlite3.a' \
      -DFEATURE_sql_psql=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
      -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
      -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
      -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
      -DFEATURE_opengl=ON -DFEATURE_opengl_desktop=ON -DFEATURE_tabletevent=OFF
    grep -q '^QT_FEATURE_sql_sqlite:INTERNAL=ON' qtbase-build/CMakeCache.txt
    grep -q '^QT_FEATURE_network:INTERNAL=ON' qtbase-build/CMakeCache.txt
    cmake --build qtbase-build --parallel $jobs
    cmake --install qtbase-build
    mkdir -p '$qt/licenses'
    cp qtbase-src/LICENSES/{LGPL-3.0-only,GPL-3.0-only,GPL-2.0-only,Qt-GPL-exception-1.0}.txt '$qt/licenses/'"

  for t in qtserialport qtcharts; do
    build_stage "$t" "
      set -e; cd '$work'; rm -rf $t-src $t-build && mkdir $t-src
      tar xJf '$vendor/$t-everywhere-src-$qt_version.tar.xz' -C $t-src --strip-components=1
      '$qt/bin/qt-cmake' -S $t-src -B $t-build -G Ninja -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
      cmake --build $t-build --parallel $jobs
      cmake --install $t-build"
  done

  touch "$qt/.complete"
  local took=$(( SECONDS - start ))
  echo "$took" >"$qt/.build-seconds"
  say "Qt $qt_version for Windows built in $(( took / 60 )) min on $(nproc) cores into $qt; later runs reuse it"
  rm -rf "$work"/*-build "$work"/*-src "$work"/sqlite-host
}

if [ -f "$qt/.complete" ]; then
  say "reusing Qt $qt_version for Windows in $qt (first build took $(( $(cat "$qt/.build-seconds" 2>/dev/null || echo 0) / 60 )) min)"
else
  build_qt
fi
[ "$qt_only" = 1 ] && exit 0

# --- the tool --------------------------------------------------------------------------------
app="$out/app"
stage="$out/tarveno-$version-win64"
mkdir -p "$out"
say "building tarveno $version for Windows in $app"
cp "$toolchain" "$qt/mingw64.cmake"  # the cache's Qt chain-loads this copy
source "$here/scripts/compiler_cache.sh"
# As the Linux build: each library's files compiled together, Qt's headers read once.
"$qt/bin/qt-cmake" -S "$here" -B "$app" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON \
  >"$out/configure.log" 2>&1 ||
  { tail -n 30 "$out/configure.log" >&2; die "configuring the Windows build failed; see $out/configure.log"; }
cmake --build "$app" --parallel $jobs --target tarveno tarveno-cli
rm -rf "$stage"
cmake --install "$app" --prefix "$stage" >/dev/null

# --- what the programs load, beside them ------------------------------------------------------
runtime_dirs=("$qt/bin" "$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")"
              /usr/x86_64-w64-mingw32/lib)
mkdir -p "$stage/platforms" "$stage/styles" "$stage/sqldrivers" "$stage/translations"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# The production record's database driver.
cp "$qt/plugins/sqldrivers/qsqlite.dll" "$stage/sqldrivers/"
# Qt's own dialogs and buttons in Chinese, as on Linux.
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/"
# QLibraryInfo finds the plugins and translations from here, wherever the folder is put.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$stage/qt.conf"

# Every DLL the programs and plugins import that is not Windows' own, found by reading their
# import tables, until nothing new turns up.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage"/*.exe "$stage"/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file="${queue[0]}"; queue=("${queue[@]:1}")
  for dll in $(imports "$file"); do
    [ -e "$stage/$dll" ] && continue
    for dir in "${runtime_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then cp "$dir/$dll" "$stage/"; queue+=("$stage/$dll"); break; fi
    done
  done
done
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
mkdir -p "$stage/licenses"
cp "$qt"/licenses/*.txt "$stage/licenses/" 2>/dev/null || true
cat >"$stage/licenses/README.txt" <<EOF_LICENSES
The Qt $qt_version libraries and plugins in this folder are used under the GNU LGPL version 3
(LGPL-3.0-only.txt). Their sources: Debian's qt6-base $qt_version source package, and the Qt
Project's qtserialport and qtcharts $qt_version. The compiler's run-time libraries
(libstdc++, libgcc, libwinpthread) come from Debian's mingw-w64 and carry the GCC run-time
library exception.
EOF_LICENSES

zip="$out/tarveno-$version-win64.zip"
rm -f "$zip"
(cd "$out" && zip -qr9 "$zip" "$(basename "$stage")")
size=$(stat -c %s "$zip")
say "$zip: $(( size / 1024 / 1024 )) MB ($(du -sh "$stage" | cut -f1) unpacked)"
[ "$size" -lt $(( 40 * 1024 * 1024 )) ] || die "the zip is over 40 MB"

# --- the installer --------------------------------------------------------------------------
if command -v makensis >/dev/null; then
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
    -DOUTFILE="$out/tarveno-$version-setup.exe" "$here/packaging/windows/installer.nsi" >"$out/nsis.log" ||
    { tail -n 20 "$out/nsis.log" >&2; die "makensis failed; see $out/nsis.log"; }
  say "$out/tarveno-$version-setup.exe: $(( $(stat -c %s "$out/tarveno-$version-setup.exe") / 1024 / 1024 )) MB"
else
  say "no makensis: the installer is skipped (apt-get install nsis)"
fi
