#!/bin/sh
# End-to-end tests: the built remover run as an administrator would run it,
# each scenario on a machine of its own (a fresh Wine prefix with its own
# wineserver, below the folder given as $1), set up by the main job's
# sandbox (tools/sandbox-lib.sh). Console output and log are compared with
# the texts written out below, after normalise.awk has replaced what must
# vary; traces and decoys are compared with listings of sandbox_state.
#
#   run.sh WORKDIR
# with ZAM_REMOVER_EXE, ZAM_POWERSHELL_DOUBLE_DIR, ZAM_TEST_CHILD, ZAM_MSI
# (the product's package), ZAM_HIVE_TOOL, ZAM_WINE64 and ZAM_WINESERVER set.
set -u
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:?usage: run.sh WORKDIR}
mkdir -p "$work" && work=$(cd "$work" && pwd)

SANDBOX_EXE=${ZAM_REMOVER_EXE:?}
SANDBOX_DOUBLE_DIR=${ZAM_POWERSHELL_DOUBLE_DIR:?}
SANDBOX_CHILD=${ZAM_TEST_CHILD:?}
SANDBOX_MSI=${ZAM_MSI:?}
SANDBOX_HIVE_TOOL=${ZAM_HIVE_TOOL:?}
# A run that waits for input or hangs ends as a failure, not as a hung test.
SANDBOX_TIMEOUT=120
. "$root/tools/sandbox-lib.sh"

trap sandbox_close EXIT
trap 'exit 130' INT TERM

failures=0
# printf, not echo: the messages hold Windows paths, whose backslashes
# dash's echo would read as escapes.
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
pass() { printf 'ok:   %s\n' "$*"; }

# Times of the phases of a scenario, reported at its end.
clock() { date +%s.%N; }
since() { awk "BEGIN { printf \"%.1f\", $(clock) - $1 }"; }

# expect WHAT TEXT ACTUAL: compares the file ACTUAL, normalised, with TEXT
# and shows the difference when they differ.
expect() {
  local name
  name=$(printf '%s' "$1" | tr -c 'A-Za-z0-9\n' '-')
  printf '%s\n' "$2" >"$sandbox/$name.expected"
  NORMALISE_USER=$sandbox_user NORMALISE_SANDBOX=$(winpath "$sandbox") \
    awk -f "$here/normalise.awk" "$3" >"$sandbox/$name.actual"
  if diff -u "$sandbox/$name.expected" "$sandbox/$name.actual" >"$sandbox/$name.diff"; then
    pass "$1"
  else
    fail "$1 (expected, then actual):"
    cat "$sandbox/$name.diff"
  fi
}

# The log a console text of the removal run stands for: the log's header,
# then the lines between banner and summary, the headings between "== " and
# " ==", the messages with a time stamp instead of their two-space indent;
# then the summary's verdict, restart count and exit status, time-stamped
# alike (the log names neither itself, nor the undo data again, nor the
# report).
log_of() {
  echo "== force uninstall <time> =="
  awk '
    /^====/ { separators++; next }
    separators == 2 { body[++n] = $0 }
    separators == 3 && !/^  (Log|Undo data|Report): / { summary[++m] = "[hh:mm:ss] " substr($0, 3) }
    END {
      for (i = 1; i < n; i++) {   # the last is the empty line before the summary
        line = body[i]
        if (line ~ /^\[.*\]$/) line = "== " substr(line, 2, length(line) - 2) " =="
        else if (line != "") line = "[hh:mm:ss] " substr(line, 3)
        print line
      }
      for (i = 1; i <= m; i++) print summary[i]
    }'
}

# sandbox_run (with RUN=run_whole_status that one), noting the local date
# and time before and after it.
run_remover() {
  run_day=$(date +%Y-%m-%d)
  run_banner_day=$(date '+%a, %d %b %Y')
  run_from=$(date +%H:%M:%S)
  ${RUN:-sandbox_run} "$@"
  run_to=$(date +%H:%M:%S)
}

# sandbox_run, but with the remover's whole exit status in sandbox_status:
# a Linux process keeps only the low 8 bits of a Windows program's (3010
# arrives as 194), so the remover runs from a batch file that writes
# %ERRORLEVEL% down (the redirection first: "3010>file" would redirect
# handle 0).
run_whole_status() {
  local exe=$SANDBOX_EXE
  printf '@"%s" %%*\r\n@>"%s" echo %%ERRORLEVEL%%\r\n' "$(winpath "$exe")" "$(winpath "$sandbox/status.txt")" \
    >"$sandbox/whole-status.bat"
  rm -f "$sandbox/status.txt"
  SANDBOX_EXE=cmd
  sandbox_run /c "$(winpath "$sandbox/whole-status.bat")" "$@"
  SANDBOX_EXE=$exe
  sandbox_status=$(tr -d '\r ' <"$sandbox/status.txt" 2>/dev/null)
  sandbox_status=${sandbox_status:-"(none written)"}
}

# The banner's date, the log's header and every time stamp of the log are
# local times taken during the run, the stamps in order. (Not checked for a
# run that passed midnight.)
check_times() {
  [ "$run_to" \< "$run_from" ] && return
  if awk -v from="$run_from" -v to="$run_to" -v day="$run_banner_day" '
      NR == 3 { ok = substr($0, 2, 16) == day && substr($0, 19, 8) >= from && substr($0, 19, 8) <= to }
      END { exit !ok }' "$sandbox/remover.out" &&
    awk -v from="$run_from" -v to="$run_to" -v day="$run_day" '
      function within(t) { return t >= from && t <= to }
      NR == 1 { ok = substr($0, 20, 10) == day && within(substr($0, 31, 8)); last = from; next }
      /^\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] / {
        t = substr($0, 2, 8)
        if (!within(t) || t < last) ok = 0
        last = t
      }
      END { exit !ok }' "$sandbox_log"; then
    pass "$1: banner date and log times within the run ($run_from to $run_to)"
  else
    fail "$1: banner date or log times not within the run ($run_day $run_from to $run_to)"
  fi
}

# The run's exit status and standard error, then console output and log.
check_run() {
  local what=$1 status=$2 expected=$3
  if [ "$sandbox_status" = "$status" ]; then
    pass "$what: exit status $status"
  else
    fail "$what: exit status $sandbox_status, expected $status"
  fi
  if [ -s "$sandbox/remover.err" ]; then
    fail "$what: standard error not empty:"
    cat "$sandbox/remover.err"
  fi
  expect "$what: console output" "$expected" "$sandbox/remover.out"
  expect "$what: log file" "$(printf '%s\n' "$expected" | log_of)" "$sandbox_log"
  check_times "$what"
}

# --- The expected texts, stage by stage --------------------------------------

# The other users of the sandbox (tools/sandbox/users.sh): alex, whose
# registry the remover loads for the run, and robin, logged on, whose
# registry is loaded already.
alex=$users_alex_sid
robin=$users_robin_sid

separator='============================================================'

banner="$separator
 ZAM Proxy Manager - FORCED REMOVAL
 <date>
$separator"

undo_line='  Undo data: C:\ProgramData\ZAM Proxy Manager Removal\<stamp>'

# Before stage 1: where the undo data goes, then alex's registry loaded.
opening_bare="$banner
$undo_line"
opening="$opening_bare
  loaded the registry of $alex from C:\\users\\alex\\NTUSER.DAT"

log_line='  Log: C:\users\<user>\Temp\ZAM_Proxy_Manager_force_uninstall.log'
report_line='  Report: Z:\<sandbox>\report.json'

complete="
$separator
  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall.
  Exit status: 0
$log_line
$undo_line
$separator
"

complete_report="
$separator
  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall.
  Exit status: 0
$log_line
$undo_line
$report_line
$separator
"

# The held file, its folder and the install folder are left for the restart:
# with msiexec's codes, done but for the restart.
incomplete_scheduled="
$separator
  INCOMPLETE - reboot and run this tool again.
  3 item(s) will be deleted at the next restart.
  Exit status: 3010 (restart required)
$log_line
$undo_line
$report_line
$separator
"

kill_installed='
[1/9 Kill processes]
  Killing PID <pid> (proxymgr.exe) -> C:\Program Files\ZAM Proxy Manager\proxymgr.exe
  Killing PID <pid> (proxy.exe) -> C:\Program Files\ZAM Proxy Manager\proxy.exe
  Killing leftover proxy.exe PID <pid>
  [OK] No ZAM Proxy Manager processes running'

kill_clean='
[1/9 Kill processes]
  [OK] No ZAM Proxy Manager processes running'

# The registry lists the services in the order of their names. Neither
# ZAM$other-vendor (proxymgr.exe in an argument of another program) nor
# OtherVendorWatchdog (the product's folder in an argument) is listed.
services_installed='
[2/9 Stop + delete services]
  Service: DummyService.7C41A9F2  [C:\windows\system32\dummy.exe]
  Service: ZAM$tunnel-home  ["C:\Program Files\ZAM Proxy Manager\proxymgr.exe" --tunnel home]
  Service: ZAM$tunnel-office  [C:\ProgramData\tunnels\proxymgr.exe --tunnel office]
  Service: ZAMProxyManagerSvc  [C:\windows\system32\svchost.exe -k zam]
  [OK] All ZAM Proxy Manager services removed'

services_clean='
[2/9 Stop + delete services]
  [OK] All ZAM Proxy Manager services removed'

upgrade_codes='  deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)
  deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)
  deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)
  deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)
  [OK] Uninstall registry clean'

# Each product record (in sorted order) with what was done to it:
# - the package's registration: product and feature keys, its UserData with
#   the cached package, alex's per-user registration, its values in the
#   UpgradeCodes keys of HKLM and HKCR, its Uninstall entry;
# - a registration known only by its UserData, whose cached package lies
#   outside the Installer's cache: the keys go, the package stays;
# - the 32-bit Uninstall entry not named by a GUID;
# - an Uninstall entry named by the other vendor's package code: the entry
#   goes, that package's Installer data stays.
# Then the keys of the product's own upgrade codes.
#
# A registration with no key in HKCR\Installer\Products says that it could
# not delete that key, with the system's words for it not being there.
installer_installed="
[3/9 Purge Windows Installer database]
  Found: ZAM Proxy Manager  ProductCode={3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}
    deleted HKCR\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483
    deleted HKCR\\Installer\\Features\\25E7A1C30B49F8D42A61E5B7C0D9F483
    deleting cached MSI C:\\windows\\Installer\\<cached>.msi
    deleted UserData\\S-1-5-18\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483
    deleted HKU\\$alex\\Software\\Microsoft\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483
    deleted HKU\\$alex\\Software\\Microsoft\\Installer\\Features\\25E7A1C30B49F8D42A61E5B7C0D9F483
    removed product ref from UpgradeCode 14E8B0D5C3A729F46B8EC2F1A9D7B306
    removed product ref from UpgradeCode 14E8B0D5C3A729F46B8EC2F1A9D7B306
    deleted Uninstall key {3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}
  Found: ZAM Proxy Manager  ProductCode={6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}
    WARN: could not delete HKCR\\Installer\\Products\\D3C2B1F6F5E4B6A4C8D7E9F0A1B2C3D4: File not found.
    left alone: cached MSI path outside the Installer cache: C:\\Important\\keep.msi
    deleted UserData\\S-1-5-18\\Products\\D3C2B1F6F5E4B6A4C8D7E9F0A1B2C3D4
  Found: ZAM Proxy Manager (x86)  ProductCode=ZAM Proxy Manager
    deleted Uninstall key ZAM Proxy Manager
  Found: ZAM Proxy Manager Connector  ProductCode={D791832F-2F2C-41D7-8454-1861257AA80E}
    left alone: Installer data of {D791832F-2F2C-41D7-8454-1861257AA80E} belongs to \"Proxy Manager Lite\"
    deleted Uninstall key {D791832F-2F2C-41D7-8454-1861257AA80E}
$upgrade_codes"

# Wine does not write a registry file back when it is unloaded: alex's
# registration is in his file again for every run, and each run removes it
# anew (on Windows a second run would find nothing). Its UserData line comes
# for every SID, there or not, as does the WARN line for the absent HKCR key.
installer_again="
[3/9 Purge Windows Installer database]
  Found: ZAM Proxy Manager  ProductCode={3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}
    WARN: could not delete HKCR\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483: File not found.
    deleted UserData\\S-1-5-18\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483
    deleted HKU\\$alex\\Software\\Microsoft\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483
    deleted HKU\\$alex\\Software\\Microsoft\\Installer\\Features\\25E7A1C30B49F8D42A61E5B7C0D9F483
$upgrade_codes"

installer_clean="
[3/9 Purge Windows Installer database]
$upgrade_codes"

# The running user's places, then alex's; every other user file stays.
further_paths='  deleted C:\ProgramData\ZAM Proxy Manager
  deleted C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ZAM Proxy Manager.lnk
  deleted C:\users\<user>\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\ZAM Proxy Manager.lnk
  deleted C:\users\Public\Desktop\ZAM Proxy Manager.lnk
  deleted C:\users\<user>\Desktop\ZAM Proxy Manager.lnk
  deleted C:\users\<user>\Temp\ZAM_Proxy_Manager_app_config_backup.tmp
  deleted C:\windows\Temp\ZAM_Proxy_Manager_app_config_backup.tmp
  deleted C:\users\alex\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\ZAM Proxy Manager.lnk
  deleted C:\users\alex\Desktop\ZAM Proxy Manager.lnk
  deleted C:\users\alex\AppData\Local\Temp\ZAM_Proxy_Manager_app_config_backup.tmp'

files_installed='
[4/9 Delete files and folders]
  Deleting C:\Program Files\ZAM Proxy Manager
  [OK] C:\Program Files\ZAM Proxy Manager removed
  Deleting C:\Program Files (x86)\ZAM Proxy Manager
  [OK] C:\Program Files (x86)\ZAM Proxy Manager removed
'"$further_paths"

# A file in the install folder held open by another program: the folder
# stays after the ordinary deletion and after the PowerShell fallback. The
# log names the held file and the takeover tool that failed (Wine has no
# takeown.exe), and schedules what is left for the next restart, deepest
# first, files before their folders.
held_scheduled='C:\Program Files\ZAM Proxy Manager\logs\current.log
C:\Program Files\ZAM Proxy Manager\logs
C:\Program Files\ZAM Proxy Manager'
files_held='
[4/9 Delete files and folders]
  Deleting C:\Program Files\ZAM Proxy Manager
    fallback: PowerShell Remove-Item -Force -Recurse
    takeown.exe: File not found.
    in the way: C:\Program Files\ZAM Proxy Manager\logs\current.log: Sharing violation.
'"$(printf '%s\n' "$held_scheduled" | sed 's/^/    scheduled for deletion at restart: /')"'
  [FAIL] C:\Program Files\ZAM Proxy Manager removed
  Deleting C:\Program Files (x86)\ZAM Proxy Manager
  [OK] C:\Program Files (x86)\ZAM Proxy Manager removed
'"$further_paths"

files_clean='
[4/9 Delete files and folders]'

settings_installed='
[5/9 Remove Defender exclusions]
  removed exclusion C:\Program Files\ZAM Proxy Manager
  removed exclusion C:\ProgramData\ZAM Proxy Manager\cache

[6/9 Clean system PATH]
  removed PATH entry C:\Program Files\ZAM Proxy Manager\bin
  removed from PATH'

settings_clean='
[5/9 Remove Defender exclusions]
  none present

[6/9 Clean system PATH]
  not in PATH'

# The product's firewall rule in the double's store goes (the double as
# netsh.exe deletes it), the other vendor's stays; the scheduled task is
# unregistered.
firewall_tasks_installed='
[7/9 Firewall rules + scheduled tasks]
  deleted firewall rules of C:\Program Files\ZAM Proxy Manager\proxymgr.exe
  firewall rules referencing install dir deleted (if any)
  unregistered scheduled task \ZAM Proxy Manager\Updater
  scheduled tasks referencing install dir removed (if any)'

firewall_tasks_clean='
[7/9 Firewall rules + scheduled tasks]
  firewall rules referencing install dir deleted (if any)
  scheduled tasks referencing install dir removed (if any)'

# HKLM, HKCU, alex's and robin's registries, then the Installer\Products
# entry not named by a code. No "ZAM Proxying Tools" key anywhere.
sweep_installed="
[8/9 Sweep remaining registry traces]
  deleting SOFTWARE\\ZAM Proxy Manager
  deleting SOFTWARE\\ZAM Proxy Manager
  deleting HKU\\$alex\\SOFTWARE\\ZAM Proxy Manager
  deleting HKU\\$robin\\SOFTWARE\\ZAM Proxy Manager
  deleting HKCR Product ZAMProxyLegacy (ZAM Proxy Manager 0.9)"

# alex's key again (see installer_again).
sweep_again="
[8/9 Sweep remaining registry traces]
  deleting HKU\\$alex\\SOFTWARE\\ZAM Proxy Manager"

sweep_clean='
[8/9 Sweep remaining registry traces]'

verify_head='
[9/9 Verification]
  [OK] No ZAM Proxy Manager in Programs and Features
  [OK] No ZAM Proxy Manager in Windows Installer database
  [OK] No ZAM Proxy Manager services
  [OK] No ZAM Proxy Manager processes'
verify_tail='  [OK] Start Menu shortcut removed
  [OK] Data folder, shortcuts and backups removed
  [OK] No Defender exclusions
  [OK] PATH clean
  [OK] No ZAM Proxy Manager scheduled tasks
  [OK] No ZAM Proxy Manager keys below SOFTWARE'
verify_clean="$verify_head
  [OK] Install folders removed
$verify_tail"
# The install folder can still be queried, so check 5 fails as well.
verify_held="$verify_head
  [FAIL] Install folders removed
$verify_tail"

run_installed="$opening
$kill_installed
$services_installed
$installer_installed
$files_installed
$settings_installed
$firewall_tasks_installed
$sweep_installed
$verify_clean
$complete_report"

# The machine cleaned before, but for alex's registry file (see
# installer_again).
run_again="$opening
$kill_clean
$services_clean
$installer_again
$files_clean
$settings_clean
$firewall_tasks_clean
$sweep_again
$verify_clean
$complete"

run_held="$opening
$kill_installed
$services_installed
$installer_installed
$files_held
$settings_installed
$firewall_tasks_installed
$sweep_installed
$verify_held
$incomplete_scheduled"

# The held file's machine after the restart, alex's registry file written
# back: nothing of the product, but alex's registry is loaded for the run.
run_restarted="$opening
$kill_clean
$services_clean
$installer_clean
$files_clean
$settings_clean
$firewall_tasks_clean
$sweep_clean
$verify_clean
$complete"

# A machine with nothing of the product and no other users.
run_clean="$opening_bare
$kill_clean
$services_clean
$installer_clean
$files_clean
$settings_clean
$firewall_tasks_clean
$sweep_clean
$verify_clean
$complete"

# --- Traces and decoys ------------------------------------------------------

# sandbox_state's listing with every entry in the state given for its role.
traces_listing() {
  sed -e "s/^product/$1 product/" -e "s/^decoy/$2 decoy/" -e "s/<alex>/$alex/" -e "s/<robin>/$robin/" <<'EOF' |
product key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}
product key HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\ZAM Proxy Manager
product key HKCR\Installer\Products\25E7A1C30B49F8D42A61E5B7C0D9F483
product key HKCR\Installer\Features\25E7A1C30B49F8D42A61E5B7C0D9F483
product key HKCR\Installer\Products\ZAMProxyLegacy
product key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\25E7A1C30B49F8D42A61E5B7C0D9F483
product value HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components\35D9A6F2E81B0C74A9534E7D12C068BF  [25E7A1C30B49F8D42A61E5B7C0D9F483]
product value HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components\8A7E3C1942B5F6D40A9EF6831B5D2CA7  [25E7A1C30B49F8D42A61E5B7C0D9F483]
product key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes\14E8B0D5C3A729F46B8EC2F1A9D7B306
product key HKCR\Installer\UpgradeCodes\14E8B0D5C3A729F46B8EC2F1A9D7B306
product file C:\windows\Installer\<cached>.msi
product key HKLM\SOFTWARE\ZAM Proxy Manager
product key HKCU\SOFTWARE\ZAM Proxy Manager
product key HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{D791832F-2F2C-41D7-8454-1861257AA80E}
product key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\D3C2B1F6F5E4B6A4C8D7E9F0A1B2C3D4
product process C:\Program Files\ZAM Proxy Manager\proxymgr.exe
product process C:\Program Files\ZAM Proxy Manager\proxy.exe
product process Z:\<sandbox>\copy\ZAM Proxy Manager\proxy.exe
product service ZAM$tunnel-home
product service ZAM$tunnel-office
product service ZAMProxyManagerSvc
product service DummyService.7C41A9F2
product key HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZAMProxyManagerSvc
product file C:\Program Files\ZAM Proxy Manager
product file C:\Program Files (x86)\ZAM Proxy Manager
product file C:\ProgramData\ZAM Proxy Manager
product file C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ZAM Proxy Manager.lnk
product file C:\users\<user>\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\ZAM Proxy Manager.lnk
product file C:\users\Public\Desktop\ZAM Proxy Manager.lnk
product file C:\users\<user>\Desktop\ZAM Proxy Manager.lnk
product file C:\users\<user>\Temp\ZAM_Proxy_Manager_app_config_backup.tmp
product file C:\windows\temp\ZAM_Proxy_Manager_app_config_backup.tmp
product path C:\Program Files\ZAM Proxy Manager\bin
product defender C:\Program Files\ZAM Proxy Manager
product defender C:\ProgramData\ZAM Proxy Manager\cache
product task \ZAM Proxy Manager\Updater
product firewall C:\Program Files\ZAM Proxy Manager\proxymgr.exe
product file C:\users\alex\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\ZAM Proxy Manager.lnk
product file C:\users\alex\Desktop\ZAM Proxy Manager.lnk
product file C:\users\alex\AppData\Local\Temp\ZAM_Proxy_Manager_app_config_backup.tmp
product key HKU\<robin>\SOFTWARE\ZAM Proxy Manager
decoy key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{D791832F-2F2C-41D7-8454-1861257AA80E}
decoy key HKCR\Installer\Products\F238197DC2F27D144845811652A78AE0
decoy key HKCR\Installer\Features\F238197DC2F27D144845811652A78AE0
decoy key HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\F238197DC2F27D144845811652A78AE0
decoy value HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes\53D3C256FC9AD9649A754DB76A75AE02  [F238197DC2F27D144845811652A78AE0]
decoy value HKCR\Installer\UpgradeCodes\53D3C256FC9AD9649A754DB76A75AE02  [F238197DC2F27D144845811652A78AE0]
decoy file C:\windows\Installer\<cached>.msi
decoy file C:\Program Files\Other Vendor\Proxy Manager Lite\proxy.exe
decoy key HKLM\SOFTWARE\Other Vendor\Proxy Manager Lite
decoy key HKCU\SOFTWARE\ZAM Tools
decoy key HKLM\SOFTWARE\ZAM Proxying Tools
decoy key HKCU\SOFTWARE\ZAM Proxying Tools
decoy file C:\Important\keep.msi
decoy process Z:\<sandbox>\other-vendor\proxy.exe
decoy service ZAM$other-vendor
decoy service OtherVendorWatchdog
decoy file C:\ProgramData\Other Vendor\Proxy Manager Lite\settings.json
decoy file C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Proxy Manager Lite.lnk
decoy file C:\users\<user>\Desktop\Proxy Manager Lite.lnk
decoy file C:\users\<user>\Temp\Proxy_Manager_Lite_app_config_backup.tmp
decoy path C:\Program Files\Other Vendor\Proxy Manager Lite
decoy defender C:\Program Files\Other Vendor\Proxy Manager Lite
decoy task \Other Vendor\Proxy Manager Lite Update
decoy firewall C:\Program Files\Other Vendor\Proxy Manager Lite\proxy.exe
decoy planted Z:\<sandbox>\work\tools\sc.exe
decoy file C:\users\alex\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Proxy Manager Lite.lnk
decoy file C:\users\alex\Desktop\ZAM Proxy Manager notes.txt
decoy file C:\users\alex\AppData\Local\Temp\Proxy_Manager_Lite_app_config_backup.tmp
decoy file C:\users\alex\NTUSER.DAT
decoy file C:\users\robin\NTUSER.DAT
decoy key HKU\<robin>\SOFTWARE\Other Vendor\Proxy Manager Lite
EOF
    while read -r state role kind target; do
      printf '  %-7s  %-7s  %-8s  %s\n' "$state" "$role" "$kind" "$target"
    done
}

check_state() {
  sandbox_state >"$sandbox/state.txt"
  expect "$1" "$(traces_listing "$2" "$3")" "$sandbox/state.txt"
}

# No registry the remover loaded is left mounted below HKEY_USERS: only
# Wine's own and robin's, who is logged on.
check_mounts() {
  wine reg query HKU
  wine_output | grep . >"$sandbox/mounts.txt"
  expect "$1: below HKEY_USERS only Wine's registries and robin's" "HKEY_USERS\\.Default
HKEY_USERS\\S-1-5-21-0-0-0-1000
HKEY_USERS\\$robin" "$sandbox/mounts.txt"
}

# check_undo WHAT LINE...: the undo folder the run named holds its three
# files; undo.reg has each LINE that names a key ("[HKEY_...]", the content
# of a key deleted in any registry), deleted-files.txt each other LINE (a
# file or folder deleted or left for the restart, a section heading).
check_undo() {
  local what=$1 folder dir file line missing=""
  shift
  folder=$(sed -n 's/^  Undo data: //p' "$sandbox/remover.out" | tr -d '\r' | head -n 1)
  dir=$(unixpath "$folder") || dir=/nonexistent
  for file in undo.reg restore.ps1 deleted-files.txt; do
    [ -s "$dir/$file" ] || missing="$missing $file"
  done
  # undo.reg is UTF-16, as regedit writes it.
  iconv -f UTF-16 -t UTF-8 "$dir/undo.reg" 2>/dev/null | tr -d '\r' >"$sandbox/undo.txt"
  tr -d '\r' <"$dir/deleted-files.txt" >"$sandbox/deleted-files.txt" 2>/dev/null
  for line in "$@"; do
    case "$line" in
    "[HKEY_"*) grep -qxF "$line" "$sandbox/undo.txt" || missing="$missing undo.reg:$line" ;;
    *) grep -qxF "$line" "$sandbox/deleted-files.txt" || missing="$missing deleted-files.txt:$line" ;;
    esac
  done
  if [ -z "$missing" ]; then
    pass "$what: the undo folder holds undo.reg, restore.ps1 and deleted-files.txt with what the run deleted"
  else
    fail "$what: the undo folder $folder lacks:$missing"
  fi
}

# The report records the delete of each key in alex's registry as done,
# which the remover checks while the registry is still loaded: his file
# itself cannot show it under Wine.
check_report_done() {
  local what=$1 target missing=""
  shift
  for target in "$@"; do
    grep -qF "\"kind\": \"registry_key\", \"target\": \"$(printf '%s' "$target" | sed 's/\\/\\\\/g')\", \"outcome\": \"done\"" \
      "$sandbox/report.json" || missing="$missing
  $target"
  done
  if [ -z "$missing" ]; then
    pass "$what: the report has the keys of alex's registry deleted"
  else
    fail "$what: the report has not as deleted:$missing"
  fi
}

# --- The scenarios ------------------------------------------------------------

# check_schema WHAT FILE: FILE is valid by the report's JSON Schema.
check_schema() {
  if python3 "$fleet_tool" schema "$2" >"$sandbox/schema-problems.txt"; then
    pass "$1: the report is valid by schema/report.schema.json"
  else
    fail "$1: the report $2 is not valid by the schema:"
    cat "$sandbox/schema-problems.txt"
  fi
}

install_machine() {
  sandbox_create "$work/$1" && sandbox_install || {
    fail "$1: preparing the machine failed (see $sandbox/wine.out)"
    sandbox_close
    return 1
  }
}

# 1. The whole product installed beside decoys and traps: every trace goes,
# every decoy stays, no registry is left loaded, the undo data is kept, and
# the package installs afresh afterwards.
# 2. The same run again on the machine it cleaned: nothing to do but alex's
# keys, which Wine put back.
scenario_installed() {
  echo "== 1. A fully installed product, with decoys"
  t0=$(clock)
  install_machine installed || return
  t_install=$(since "$t0")
  check_state "1: before the run, every trace and decoy" present present
  t1=$(clock)
  run_remover -y -report "$(winpath "$sandbox/report.json")"
  t_run=$sandbox_seconds
  check_run "1: the run" 0 "$run_installed"
  check_schema "1: the run" "$sandbox/report.json"
  check_state "1: after the run, the traces gone, the decoys there" gone present
  check_mounts "1: after the run"
  check_undo "1: the run" \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\ZAM Proxy Manager]' \
    '[HKEY_CURRENT_USER\SOFTWARE\ZAM Proxy Manager]' \
    "[HKEY_USERS\\$alex\\SOFTWARE\\ZAM Proxy Manager]" \
    "[HKEY_USERS\\$alex\\Software\\Microsoft\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483]" \
    "[HKEY_USERS\\$robin\\SOFTWARE\\ZAM Proxy Manager]" \
    '[HKEY_CLASSES_ROOT\Installer\Products\25E7A1C30B49F8D42A61E5B7C0D9F483]' \
    'C:\Program Files\ZAM Proxy Manager\settings.ini' \
    'C:\users\alex\Desktop\ZAM Proxy Manager.lnk'
  check_report_done "1: the run" \
    "HKU\\$alex\\SOFTWARE\\ZAM Proxy Manager" \
    "HKU\\$alex\\Software\\Microsoft\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483" \
    "HKU\\$alex\\Software\\Microsoft\\Installer\\Features\\25E7A1C30B49F8D42A61E5B7C0D9F483"
  t_first=$(since "$t1")

  echo "== 2. The same run again on the cleaned machine"
  run_remover -y
  t_again=$sandbox_seconds
  check_run "2: the second run" 0 "$run_again"
  check_state "2: after the second run, nothing more gone" gone present
  check_mounts "2: after the second run"

  # The product's own package installs on the cleaned machine.
  if wine msiexec /i "$(winpath "$SANDBOX_MSI")" /qn &&
    wine reg query "$installer_uninstall\\$installer_product" /v DisplayName &&
    wine_output | grep -q 'DisplayName *REG_SZ *ZAM Proxy Manager$' &&
    [ -f "$WINEPREFIX/drive_c/Program Files/ZAM Proxy Manager/proxymgr.exe" ]; then
    pass "1: msiexec installs the product afresh"
  else
    fail "1: msiexec does not install the product afresh:"
    wine_output
  fi
  sandbox_close
  echo "   times: machine ${t_install} s, first run ${t_run} s (with its checks ${t_first} s)," \
    "second run ${t_again} s, all $(since "$t0") s"
}

# 3. A file in the install folder held open by a program of another name:
# that folder stays, what is left of it is scheduled for deletion at the
# restart, the verdict is INCOMPLETE, and with msiexec's codes the status
# is 3010 (done once restarted). Once the program has ended and Wine has
# restarted, the scheduled paths are gone, -check finds the machine clean
# and a second run completes.
scenario_held() {
  local path gone_all
  echo "== 3. A file in the install folder held open by another program"
  t0=$(clock)
  install_machine held || return
  sandbox_hold logviewer 'C:\Program Files\ZAM Proxy Manager\logs\current.log'
  RUN=run_whole_status
  run_remover -y -msi-exit-codes -report "$(winpath "$sandbox/report.json")"
  RUN=
  check_run "3: the run" 3010 "$run_held"
  check_schema "3: the run" "$sandbox/report.json"
  if [ "$(fleet_field "$sandbox/report.json" exit_status) $(fleet_field "$sandbox/report.json" restart_pending)" = \
    "3010 3" ]; then
    pass "3: the report has exit status 3010 and 3 deletes pending, as the summary"
  else
    fail "3: the report's exit_status and restart_pending are not 3010 and 3"
  fi
  sandbox_state >"$sandbox/state.txt"
  if grep -qxF '  present  product  file      C:\Program Files\ZAM Proxy Manager' "$sandbox/state.txt" &&
    [ -e "$WINEPREFIX/drive_c/Program Files/ZAM Proxy Manager/logs/current.log" ] &&
    [ "$(grep -c '^  present  product' "$sandbox/state.txt")" = 1 ]; then
    pass "3: only the install folder with the held file is left"
  else
    fail "3: after the run:"
    cat "$sandbox/state.txt"
  fi
  check_undo "3: the run" '[HKEY_LOCAL_MACHINE\SOFTWARE\ZAM Proxy Manager]' \
    '[scheduled for deletion at the next restart]' 'C:\Program Files\ZAM Proxy Manager\logs\current.log' \
    'C:\Program Files\ZAM Proxy Manager\logs' 'C:\Program Files\ZAM Proxy Manager'

  # The restart: wineboot -r carries out the deletes Windows does at boot.
  wine taskkill /f /im logviewer.exe
  wine wineboot -r
  gone_all=true
  while IFS= read -r path; do
    [ -e "$(unixpath "$path")" ] && gone_all=false
  done <<EOF
$held_scheduled
EOF
  if $gone_all; then
    pass "3: after the restart the scheduled paths are gone"
  else
    fail "3: after the restart a scheduled path is still there:"
    printf '%s\n' "$held_scheduled"
  fi

  # The detection after the restart, on alex's registry file as Windows
  # wrote it back when the run unloaded it (Wine does not).
  users_alex_written_back || fail "3: writing alex's registry file back failed: $(wine_output)"
  fleet_run -check -y -report "$(winpath "$sandbox/check.json")"
  fleet_expect_run "3: -check after the restart" 0 "  CLEAN - no trace of ZAM Proxy Manager found."
  fleet_report "3: -check after the restart" "$sandbox/check.json" check clean 0

  run_remover -y
  check_run "3: the run after the restart" 0 "$run_restarted"
  check_mounts "3: after the run after the restart"
  sandbox_close
  echo "   times: all $(since "$t0") s"
}

# 4. Without -y, with standard input at its end: the prompt, then the end.
scenario_prompt() {
  echo "== 4. Without -y, standard input at its end"
  t0=$(clock)
  sandbox_create "$work/prompt" || {
    fail "4: preparing the machine failed"
    return
  }
  run_remover
  # The prompt ends the output without a line feed.
  if [ "$(tail -c 23 "$sandbox/remover.out")" = "
Press Enter to exit..." ]; then
    pass "4: the output ends with the prompt, no line feed after it"
  else
    fail "4: the output does not end with the prompt"
  fi
  echo >>"$sandbox/remover.out"
  check_run "4: the run" 0 "$run_clean
Press Enter to exit..."
  sandbox_close
  echo "   times: run ${sandbox_seconds} s, all $(since "$t0") s"
}

# 5. Traces that made every run INCOMPLETE, or that no run looked for
# (tools/sandbox/converge.sh): product keys with keys of their own (the
# machine's, robin's, the 32-bit view's) go whole, the registry link inside
# one goes as itself and its target stays, robin's redirected Desktop is
# cleaned. A Defender exclusion set by policy keeps the run INCOMPLETE and
# is named under the verdict, in the report too; once the policy no longer
# sets it, the run completes and a check finds the machine clean. undo.reg
# then puts the trees back.
scenario_converge() {
  local key left="" folder needs
  echo "== 5. Product keys with keys of their own, a redirected Desktop, an exclusion set by policy"
  t0=$(clock)
  install_machine converge || return
  converge_install || {
    fail "5: preparing the machine failed (see $sandbox/wine.out)"
    sandbox_close
    return
  }
  fleet_run -y -report "$(winpath "$sandbox/report.json")"
  fleet_expect_run "5: the run" 1 "  INCOMPLETE - reboot and run this tool again."
  needs="  Needs you: Defender exclusion $converge_excluded (set by policy): remove it from the policy that sets it"
  needs="$needs (Group Policy or device management)"
  if grep -A1 -xF "  INCOMPLETE - reboot and run this tool again." "$sandbox/remover.out" | tail -n 1 |
    grep -qxF "$needs" &&
    [ "$(grep -c '^  Needs you: ' "$sandbox/remover.out")" = 1 ] &&
    [ "$(grep '^  \[FAIL\] ' "$sandbox/remover.out")" = "  [FAIL] No Defender exclusions" ]; then
    pass "5: the exclusion set by policy is the one trace left, named under the verdict with what to do"
  else
    fail "5: the checks and the summary:"
    grep -e '^  \[' -e '^  Needs you' -e '^  INCOMPLETE' "$sandbox/remover.out"
  fi
  fleet_report "5: the run" "$sandbox/report.json" remove incomplete 1
  for key in "$converge_tools" "$converge_wow" "HKU\\$robin\\SOFTWARE\\ZAM Proxy Manager"; do
    wine reg query "$key" && left="$left $key"
  done
  if [ -z "$left" ] && grep -qxF "  deleting SOFTWARE\\WOW6432Node\\ZAM Proxy Manager" "$sandbox/remover.out"; then
    pass "5: every product key is gone with the keys below it, the 32-bit view's too"
  else
    fail "5: product keys left:$left; the sweep said:"
    grep -e '^  deleting ' -e '^  could not' "$sandbox/remover.out"
  fi
  if wine reg query "$converge_shared" /v Keep && wine_output | grep -q 'Keep *REG_SZ *not the product$'; then
    pass "5: the key the registry link pointed at is intact"
  else
    fail "5: the link's target is not intact:"
    wine_output
  fi
  if [ ! -e "$(unixpath "$converge_desktop")" ] && grep -qxF "  deleted $converge_desktop" "$sandbox/remover.out"; then
    pass "5: the shortcut on robin's redirected Desktop is gone"
  else
    fail "5: the shortcut on robin's redirected Desktop: $converge_desktop; stage 4 said:"
    grep -i -e 'robin' -e 'could not' "$sandbox/remover.out"
  fi
  folder=$(sed -n 's/^  Undo data: //p' "$sandbox/remover.out" | head -n 1)

  converge_policy_off
  fleet_run -y
  fleet_expect_run "5: the run once the policy is gone" 0 \
    "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall."
  # As Windows writes alex's registry file back after the run (Wine does not).
  users_alex_written_back
  fleet_run -check -y
  fleet_expect_run "5: the check after it" 0 "  CLEAN - no trace of ZAM Proxy Manager found."

  # The first run's undo data puts the product's trees back, every level.
  if wine reg import "$folder\\undo.reg" &&
    wine reg query "$converge_tools\\Nested\\Deeper" /v Mode && wine_output | grep -q 'Mode *REG_SZ *tunnel$' &&
    wine reg query "$converge_tools\\Nested" /v Port && wine_output | grep -q 'Port *REG_DWORD *0x1f90$' &&
    wine reg query "$converge_wow\\Profiles\\Default" /v Server &&
    wine reg query "HKU\\$robin\\SOFTWARE\\ZAM Proxy Manager\\Profiles\\Home" /v Server; then
    pass "5: reg import of the first run's undo.reg brings the product's trees back"
  else
    fail "5: the trees are not back after reg import of $folder\\undo.reg:"
    wine_output
  fi
  sandbox_close
  echo "   times: all $(since "$t0") s"
}

# 6. A run killed while a removal is under way: the PowerShell stand-in
# hangs on that one script, and once it has received it the remover is
# ended as Task Manager would (TerminateProcess). The undo data names what
# was removed, or about to be, as it is written ahead. One case a line:
# name|text of the script to hang on|a program holding a file in the
# install folder (or -)|lines that restore.ps1 or deleted-files.txt must
# hold, ";" between them.
killed_cases="defender|Remove-MpPreference|-|  'C:\\Program Files\\ZAM Proxy Manager'  # attempted, not confirmed removed;  'C:\\ProgramData\\ZAM Proxy Manager\\cache'  # attempted, not confirmed removed;C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe
path|Set-ItemProperty|-|  'C:\\Program Files\\ZAM Proxy Manager\\bin'  # attempted, not confirmed removed;  'C:\\Program Files\\ZAM Proxy Manager'
folder|Remove-Item -LiteralPath|logviewer|[being deleted when the run stopped: gone in whole or in part, with everything below it];C:\\Program Files\\ZAM Proxy Manager"

scenario_killed() {
  local name hang holder lines pid tries folder dir line missing
  echo "== 6. A run killed while a removal is under way"
  t0=$(clock)
  while IFS='|' read -r name hang holder lines; do
    install_machine "killed-$name" || continue
    if [ "$holder" != - ] &&
      ! sandbox_hold "$holder" 'C:\Program Files\ZAM Proxy Manager\logs\current.log'; then
      fail "6 $name: the file could not be held"
    fi
    mkdir -p "$sandbox/work"
    (cd "$sandbox/work" && ZAM_PS_DOUBLE_HANG=1 ZAM_PS_DOUBLE_ONLY_FOR="$hang" WINEPATH="tools;$WINEPATH" \
      timeout -k 10 300 "$wine64" "$SANDBOX_EXE" -y >"$sandbox/remover.out" 2>"$sandbox/remover.err" </dev/null) &
    pid=$!
    tries=0
    until grep -qF "$hang" "$sandbox/double-calls.log" 2>/dev/null || [ "$tries" -ge 1200 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    # That removal has started and hangs: the remover is ended (in this
    # sandbox's Wine alone), and its job ends the stand-in.
    wine taskkill /f /im "$(basename "$SANDBOX_EXE")"
    wait "$pid"
    if [ "$tries" -ge 1200 ]; then
      fail "6 $name: the remover never sent the script holding \"$hang\""
      sandbox_close
      continue
    fi
    folder=$(sed -n 's/^  Undo data: //p' "$sandbox/remover.out" | tr -d '\r' | head -n 1)
    dir=$(unixpath "$folder") || dir=/nonexistent
    cat "$dir/restore.ps1" "$dir/deleted-files.txt" 2>/dev/null | tr -d '\r' >"$sandbox/undo-lists.txt"
    missing=""
    while IFS= read -r line; do
      grep -qxF "$line" "$sandbox/undo-lists.txt" || missing="$missing
  $line"
    done <<LINES
$(printf '%s\n' "$lines" | tr ';' '\n')
LINES
    if [ -n "$folder" ] && [ -z "$missing" ]; then
      pass "6 $name: killed during that removal, the undo data names what it removed or was removing"
    else
      fail "6 $name: the undo folder '$folder' lacks:$missing"
      cat "$sandbox/remover.out"
    fi
    sandbox_close
  done <<CASES
$killed_cases
CASES
  echo "   times: all $(since "$t0") s"
}

# ZAM_E2E_SCENARIOS names the scenarios to run, among installed, held,
# prompt, converge, killed, fleet (fleet_scenarios.sh 1-4) and hang (its 5); unset,
# all run.
e2e_selected() {
  case " ${ZAM_E2E_SCENARIOS:-$1} " in *" $1 "*) return 0 ;; esac
  return 1
}

. "$here/fleet_scenarios.sh"

all_started=$(clock)
# The run where every child hangs mostly waits: it goes on in the
# background while the other scenarios run.
e2e_selected hang && fleet_hang_start
e2e_selected installed && scenario_installed
e2e_selected held && scenario_held
e2e_selected prompt && scenario_prompt
e2e_selected converge && scenario_converge
e2e_selected killed && scenario_killed
e2e_selected fleet && fleet_machine
e2e_selected hang && fleet_hang_finish
echo "e2e: $failures failure(s), $(since "$all_started") s"
[ "$failures" = 0 ]
