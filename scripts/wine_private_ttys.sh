# Sourced first by the scripts that start Wine: Wine maps every /dev/ttyS* as a COM port and
# opens it blocking, and on a virtual machine's idle serial port that open never returns (the
# tool's start-up probe with it). As root, the script is run again in a mount namespace of its
# own where those nodes are /dev/null; unshare's default propagation is private, so the host's
# /dev is untouched.
if [ -z "${TARVENO_WINE_NS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  export TARVENO_WINE_NS=1
  exec unshare -m bash -c 'for d in /dev/ttyS*; do [ -e "$d" ] && mount --bind /dev/null "$d"; done; exec bash "$0" "$@"' "$0" "$@"
fi
