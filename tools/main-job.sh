#!/bin/sh
# The main job: builds the remover, makes a sandbox Wine prefix holding a
# simulated installation of ZAM Proxy Manager beside other vendors' things
# that must survive, runs the remover in it as an administrator would (with
# -y, so it does not wait for Enter), and then shows what is left.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh tools/install-packages.sh

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target ZAMProxyManagerRemover powershell_double test_child zam_msi

build="$root/build/windows"
SANDBOX_EXE="$build/ZAMProxyManagerRemover.exe"
SANDBOX_DOUBLE_DIR="$build/double"
SANDBOX_CHILD="$build/tests/test_child.exe"
SANDBOX_MSI="$build/tests/msi/zam.msi"
. "$root/tools/sandbox-lib.sh"
set +e

heading() { printf '\n===== %s =====\n\n' "$1"; }

heading "1. A fresh Wine prefix as the machine (build/sandbox)"
trap sandbox_close EXIT
sandbox_create "$root/build/sandbox" || exit 1
echo "booted; Program Files, ProgramData and the registry are Wine's defaults"

heading "2. Installing ZAM Proxy Manager, and other vendors' things that must stay"
sandbox_install || exit 1
cat <<'EOF'
The product's package installed by msiexec, its programs running, its
services, data folder, shortcuts, backups, Path entry, Defender exclusions
and scheduled task, and keys of its own; beside them, decoys: another
vendor's package "Proxy Manager Lite" with its program, keys, shortcuts and
Path entry, a ZAM$ service and a proxy.exe that are not the product's.
(Defender and the Task Scheduler are the PowerShell stand-in's text stores.)

Every trace (product) and decoy, and whether it is there:
EOF
sandbox_state

heading "3. Running ZAMProxyManagerRemover.exe -y"
sandbox_run -y
cat "$sandbox/remover.out"
echo "(exit status $sandbox_status, $sandbox_seconds s)"

heading "4. Its log file, $(printf '%s' "$sandbox_log" | sed "s|^$WINEPREFIX/drive_c|C:|" | tr / '\\')"
cat "$sandbox_log" 2>/dev/null || echo "(no log)"

heading "5. What is left: the product's traces gone, the decoys still there"
sandbox_state
echo
echo "In detail, as Windows shows it:"
sandbox_show
exit $sandbox_status
