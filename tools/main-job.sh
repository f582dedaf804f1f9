#!/bin/sh
# The main job: builds the remover, makes a sandbox Wine prefix holding a
# simulated installation of ZAM Proxy Manager beside other vendors' things
# that must survive, shows what a preview (-n) of the removal lists, runs the
# removal in it as an administrator would (with -y, so it does not wait for
# Enter, and -report), and then shows what is left and what the undo data
# gives back; last, a file held open that goes at the next restart.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh tools/install-packages.sh

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target ZAMProxyManagerRemover powershell_double test_child zam_msi \
  hive_tool

build="$root/build/windows"
SANDBOX_EXE="$build/ZAMProxyManagerRemover.exe"
SANDBOX_DOUBLE_DIR="$build/double"
SANDBOX_CHILD="$build/tests/test_child.exe"
SANDBOX_MSI="$build/tests/msi/zam.msi"
SANDBOX_HIVE_TOOL="$build/tests/hive_tool.exe"
. "$root/tools/sandbox-lib.sh"
set +e

heading() { printf '\n===== %s =====\n\n' "$1"; }

# A C:\ path of the sandbox as Windows shows it.
shown() { printf '%s' "$1" | sed "s|^$WINEPREFIX/drive_c|C:|" | tr / '\\'; }

heading "1. A fresh Wine prefix as the machine (build/sandbox)"
trap sandbox_close EXIT
sandbox_create "$root/build/sandbox" || exit 1
echo "booted; Program Files, ProgramData and the registry are Wine's defaults"

heading "2. Installing ZAM Proxy Manager, and other vendors' things that must stay"
sandbox_install || exit 1
cat <<'EOF'
The product's package installed by msiexec, its programs running, its
services, data folder, shortcuts, backups, Path entry, Defender exclusions,
scheduled task and firewall rule, and keys of its own; its shortcuts, backup
and keys in the profile of alex, another user of the machine whose registry
is not loaded, and its key in the registry of robin, who is logged on.

Beside them, decoys: another vendor's package "Proxy Manager Lite" with its
program, keys, shortcuts, Path entry and firewall rule; a ZAM$ service and a
proxy.exe that are not the product's; keys named "ZAM Tools" and "ZAM
Proxying Tools"; the users' own files and keys. And traps: another vendor's
service whose command line names the product's folder in an argument; an
Uninstall entry of the product named by the other vendor's package code; a
registration of the product whose cached package is C:\Important\keep.msi;
a program named sc.exe in a relative folder of the remover's PATH.
(Defender, the Task Scheduler and the firewall are the PowerShell stand-in's
text stores.)

Every trace (product) and decoy, and whether it is there:
EOF
sandbox_state

heading "3. A preview first: ZAMProxyManagerRemover.exe -n -y"
echo "What the removal would act on, found the way the removal finds it; nothing is changed."
echo
sandbox_run -n -y
cat "$sandbox/remover.out"
echo "(exit status $sandbox_status, $sandbox_seconds s)"
sandbox_state >"$sandbox/state-after-preview.txt"
echo "After the preview: $(grep -c '^  present' "$sandbox/state-after-preview.txt") of" \
  "$(wc -l <"$sandbox/state-after-preview.txt") traces and decoys present, as before it."

report="$WINEPREFIX/drive_c/ZAM-removal-report.json"
heading "4. The removal: ZAMProxyManagerRemover.exe -y -report $(shown "$report")"
sandbox_run -y -report "$(shown "$report")"
cat "$sandbox/remover.out"
echo "(exit status $sandbox_status, $sandbox_seconds s)"
removal_status=$sandbox_status
undo=$(sed -n 's/^  Undo data: //p' "$sandbox/remover.out" | tr -d '\r' | head -n 1)

heading "5. Its log file, $(shown "$sandbox_log")"
cat "$sandbox_log" 2>/dev/null || echo "(no log)"

heading "6. Its report, $(shown "$report")"
echo "Every check and every action on a trace, for scripts and fleet tools."
echo
tr -d '\r' <"$report" 2>/dev/null || echo "(no report)"

heading "7. What is left: the product's traces gone, the decoys still there"
sandbox_state
echo
echo "In detail, as Windows shows it:"
sandbox_show

heading "8. alex's registry file, loaded again after the run"
cat <<'EOF'
The remover loaded alex's NTUSER.DAT for the run, deleted the product's keys
in it (the run's lines and the report say so; it checks each delete while
the file is loaded) and unloaded it. Wine's RegUnLoadKey does not write a
registry file back, so under Wine the file still holds those keys; Windows
would have written the deletions into it.
EOF
mount="ZAM main job $users_alex_sid"
wine "$SANDBOX_HIVE_TOOL" load "$mount" "$users_alex\\NTUSER.DAT"
wine reg query "HKU\\$mount" /s
wine_output | sed 's/^/  /; s/^ *$//'
wine "$SANDBOX_HIVE_TOOL" unload "$mount"

heading "9. The undo data, $undo"
undo_dir=$(unixpath "$undo")
ls -l "$undo_dir" | sed 's/^/  /'
echo
echo "The registry keys undo.reg holds (it is UTF-16, as regedit writes it):"
iconv -f UTF-16 -t UTF-8 "$undo_dir/undo.reg" | tr -d '\r' | grep '^\[' | sed 's/^/  /'
echo
echo "deleted-files.txt:"
tr -d '\r' <"$undo_dir/deleted-files.txt" | sed '1s/^\xEF\xBB\xBF//; s/^/  /; s/^ *$//'
echo
cat <<'EOF'
Putting the registry back, as restore.ps1 does (Wine has no PowerShell to run
it): alex's registry loaded as HKEY_USERS\<his SID>, reg import undo.reg,
alex's registry unloaded again. One of the product's keys that came back:
EOF
wine "$SANDBOX_HIVE_TOOL" load "$users_alex_sid" "$users_alex\\NTUSER.DAT"
wine reg import "$undo\\undo.reg"
echo "> reg import undo.reg (exit status $?)"
wine_output | sed 's/^/  /'
wine reg query 'HKLM\SOFTWARE\ZAM Proxy Manager'
echo "> reg query \"HKLM\\SOFTWARE\\ZAM Proxy Manager\""
wine_output | sed 's/^/  /; s/^ *$//'
wine "$SANDBOX_HIVE_TOOL" unload "$users_alex_sid"

heading "10. A file held open by another program: deleted at the next restart"
held='C:\ProgramData\ZAM Proxy Manager\config\proxies.json'
cat <<EOF
The product's data folder made again, with $held
held open by C:\\Tools\\editor.exe, another program. The run cannot delete it:
it schedules the file and the folders above it for deletion at the next
restart and ends INCOMPLETE. (It also removes once more the registry keys
the import above put back.)
EOF
sandbox_hold editor "$held"
echo
sandbox_run -y
cat "$sandbox/remover.out"
echo "(exit status $sandbox_status, $sandbox_seconds s)"

heading "11. The restart, and the run after it"
echo "The editor ends; wineboot -r restarts the machine and carries out the pending deletes."
wine taskkill /f /im editor.exe
wine wineboot -r
echo
for path in "$held" 'C:\ProgramData\ZAM Proxy Manager'; do
  if [ -e "$(unixpath "$path")" ]; then printf "  still there: %s\n" "$path"; else printf "  gone: %s\n" "$path"; fi
done
echo
sandbox_run -y
cat "$sandbox/remover.out"
echo "(exit status $sandbox_status, $sandbox_seconds s)"
[ "$sandbox_status" = 0 ] || removal_status=$sandbox_status
exit $removal_status
