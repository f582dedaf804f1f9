#!/bin/sh
# The main job: builds the remover, makes a sandbox Wine prefix holding a
# simulated installation of ZAM Proxy Manager, runs the remover in it as an
# administrator would (with -y, so it does not wait for Enter), and then
# shows with reg.exe and directory listings what is left.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh tools/install-packages.sh

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target ZAMProxyManagerRemover powershell_double test_child

sandbox="$root/build/sandbox"
export WINEPREFIX="$sandbox/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64
wineserver -k >/dev/null 2>&1 || true
rm -rf "$sandbox"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# Wine commands write to files, never pipes: background Wine processes keep
# a pipe open long after the command ended.
wine() { "$wine64" "$@" >"$sandbox/wine.out" 2>&1 </dev/null; }

echo "== preparing the sandbox prefix =="
wine wineboot

# No PowerShell under Wine: our stand-in carries out the scripts the remover
# sends, against the sandbox's registry, files and its own small stores.
export WINEPATH="$(winpath "$root/build/windows/double")"

. "$root/tools/sandbox-install.sh"
install_product

echo
echo "== running the remover =="
set +e
"$wine64" "$root/build/windows/ZAMProxyManagerRemover.exe" -y >"$sandbox/remover.out" 2>"$sandbox/remover.err" </dev/null
status=$?
set -e
cat "$sandbox/remover.out"
echo "(exit status $status)"

echo
echo "== the log file =="
cat "$WINEPREFIX/drive_c/users/$(id -un)/Temp/ZAM_Proxy_Manager_force_uninstall.log" 2>/dev/null || echo "(no log)"

echo
echo "== what is left =="
show_traces
exit $status
