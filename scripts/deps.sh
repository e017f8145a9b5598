#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages this project needs that are missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev qt6-charts-dev libgl-dev libqt6opengl6-dev
  fonts-noto-cjk qt6-translations-l10n
  socat mbpoll python3-pymodbus python3-serial
  libmodbus-dev qt6-serialbus-dev
  xvfb xauth x11-apps x11-utils imagemagick
  clang libclang-rt-14-dev
  procps time
  dpkg-dev file desktop-file-utils appstream lintian
  libqt6sql6-sqlite libqt6sql6-psql postgresql poppler-utils
  # tarveno-cli serve, and the browser that checks its page (large: some 300 MB installed).
  # Its CMake files need the WebSockets module's, which Debian 12 does not pull in with it.
  qt6-httpserver-dev qt6-websockets-dev chromium
  # holds a record locked in the tests and benchmarks, as another bench would
  sqlite3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
