# Processes and services: the product's two programs running from the install
# folder and a copy running from a folder named after the product on drive Z:;
# services of the product for each way stage 2 recognises them, and an
# event-log source.
# Decoys: a proxy.exe of another vendor's, running; a service whose name
# begins with ZAM$ like the product's tunnels and which names proxymgr.exe,
# but only in an argument of another program; another vendor's service
# whose command line names the product's folder, in an argument only.

procsvc_dir='C:\Program Files\ZAM Proxy Manager'
procsvc_services='ZAM$tunnel-home ZAM$tunnel-office ZAMProxyManagerSvc DummyService.7C41A9F2'
procsvc_decoy_services='ZAM$other-vendor OtherVendorWatchdog'

procsvc_start() {
  # start.exe returns at once and leaves the program running.
  wine start /b "$1" --sleep forever
}

# Waits up to 10 s until each program given runs, saying which does not.
procsvc_running() {
  local i exe missing
  for i in $(seq 50); do
    sandbox_processes >"$sandbox/processes.txt"
    missing=""
    for exe in "$@"; do
      grep -qxF "$exe" "$sandbox/processes.txt" || missing="$exe"
    done
    [ -z "$missing" ] && return 0
    sleep 0.2
  done
  echo "sandbox: $missing did not start" >&2
  return 1
}

procsvc_install() {
  local install copy other exe
  install="$WINEPREFIX/drive_c/Program Files/ZAM Proxy Manager"
  copy="$sandbox/copy/ZAM Proxy Manager"
  other="$sandbox/other-vendor"
  mkdir -p "$install" "$copy" "$other"
  for exe in proxymgr.exe proxy.exe; do
    cp "$SANDBOX_CHILD" "$install/$exe"
  done
  cp "$SANDBOX_CHILD" "$copy/proxy.exe"
  cp "$SANDBOX_CHILD" "$other/proxy.exe"
  procsvc_start "$procsvc_dir\\proxymgr.exe"
  procsvc_start "$procsvc_dir\\proxy.exe"
  procsvc_start "$(winpath "$copy/proxy.exe")"
  procsvc_start "$(winpath "$other/proxy.exe")"
  procsvc_running "$procsvc_dir\\proxymgr.exe" "$procsvc_dir\\proxy.exe" "$(winpath "$copy/proxy.exe")" \
    "$(winpath "$other/proxy.exe")" || return 1

  # Windows' own spelling: "binPath=" and its value as two arguments.
  wine sc.exe create 'ZAM$tunnel-home' binPath= "\"$procsvc_dir\\proxymgr.exe\" --tunnel home"
  wine sc.exe create 'ZAM$tunnel-office' binPath= 'C:\ProgramData\tunnels\proxymgr.exe --tunnel office'
  wine sc.exe create ZAMProxyManagerSvc binPath= 'C:\windows\system32\svchost.exe -k zam'
  wine sc.exe create DummyService.7C41A9F2 binPath= 'C:\windows\system32\dummy.exe'
  wine sc.exe create 'ZAM$other-vendor' binPath= 'C:\tools\proxy.exe --tunnel other --upstream C:\tools\proxymgr.exe'
  wine sc.exe create OtherVendorWatchdog binPath= "\"C:\\Tools\\watchdog.exe\" --watch \"$procsvc_dir\""
  wine reg add 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZAMProxyManagerSvc' \
    /v EventMessageFile /d "$procsvc_dir\\proxymgr.exe" /f
}

procsvc_traces() {
  local name
  printf 'product\tprocess\t%s\n' "$procsvc_dir\\proxymgr.exe" "$procsvc_dir\\proxy.exe" \
    "$(winpath "$sandbox/copy/ZAM Proxy Manager/proxy.exe")"
  for name in $procsvc_services; do printf 'product\tservice\t%s\n' "$name"; done
  printf 'product\tkey\t%s\n' 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZAMProxyManagerSvc'
  printf 'decoy\tprocess\t%s\n' "$(winpath "$sandbox/other-vendor/proxy.exe")"
  for name in $procsvc_decoy_services; do printf 'decoy\tservice\t%s\n' "$name"; done
}

procsvc_show() {
  local name
  echo '# Service registrations'
  for name in $procsvc_services $procsvc_decoy_services; do
    echo "reg query HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name"
  done
  echo 'reg query HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZAMProxyManagerSvc'
}

SANDBOX_INSTALL="$SANDBOX_INSTALL procsvc_install"
SANDBOX_TRACES="$SANDBOX_TRACES procsvc_traces"
SANDBOX_SHOW="$SANDBOX_SHOW procsvc_show"
