#!/bin/sh
# Installs what building and testing need on a Debian machine (as root).
set -e
packages="cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine wine64 wixl googletest python3 python3-pefile"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
