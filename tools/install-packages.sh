#!/bin/sh
# Installs what building and testing need on a Debian machine (as root).
set -e
packages="cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine wine64 wixl googletest python3 python3-pefile"

# PowerShell 7, for the test powershell_scripts: a .NET tool from NuGet,
# pinned (later versions may want a newer .NET), into the folder the build
# looks in (ZAM_PWSH in tests/CMakeLists.txt). Only where dotnet is.
pwsh_dir=/opt/zam-powershell-7.6.9
if [ ! -x "$pwsh_dir/pwsh" ] && command -v dotnet >/dev/null 2>&1; then
  rm -rf "$pwsh_dir"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet tool install --tool-path "$pwsh_dir" PowerShell --version 7.6.9
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
