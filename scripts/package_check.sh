#!/usr/bin/env bash
# Packs a built tree (build/, or the folder given as $1) as a Debian package, checks the
# package, its desktop entry and metadata, installs it, runs both programs from /usr/bin and
# removes it again. Needs root, as apt-get does; CI runs on a throwaway machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "${1:-$here/build}" && pwd)"

rm -f "$dir"/tarveno_*.deb
if ! (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log" >&2
  exit 1
fi
deb="$(echo "$dir"/tarveno_*_*.deb)"
desktop-file-validate "$here"/packaging/*.desktop
appstreamcli validate --no-net "$here"/packaging/*.metainfo.xml
# Errors fail the run; warnings are listed. Lintian's advice against root is noise here.
lintian --fail-on error "$deb" 2> >(grep -v 'root privileges' >&2)

export DEBIAN_FRONTEND=noninteractive
trap 'apt-get remove -y -qq tarveno >/dev/null' EXIT
apt-get install -y -qq "$deb" >/dev/null
/usr/bin/tarveno --version
/usr/bin/tarveno-cli --version
/usr/bin/tarveno-module-sim --help >/dev/null
ls /usr/share/applications/*.tarveno.desktop >/dev/null
ls /usr/share/man/man1/tarveno.1.gz /usr/share/man/man1/tarveno-cli.1.gz >/dev/null
echo "package: ${deb##*/} built, installed, run from /usr/bin and removed"
