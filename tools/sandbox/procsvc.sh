# Processes and services: the product's two programs running from the install
# folder and a copy running from a folder named after the product on drive Z:;
# services of the product for each way stage 2 recognises them, and an
# event-log source.
# Decoys: a proxy.exe of another vendor's, running, and a service whose name
# begins with ZAM$ like the product's tunnels but whose program is not the
# product's.

procsvc_dir='C:\Program Files\ZAM Proxy Manager'
procsvc_services='ZAM$tunnel-home ZAM$tunnel-office ZAMProxyManagerSvc DummyService.7C41A9F2'
procsvc_decoy_service='ZAM$other-vendor'

procsvc_start() {
  # start.exe returns at once and leaves the program running.
  wine start /b "$1" --sleep forever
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

  # Windows' own spelling: "binPath=" and its value as two arguments.
  wine sc.exe create 'ZAM$tunnel-home' binPath= "\"$procsvc_dir\\proxymgr.exe\" --tunnel home"
  wine sc.exe create 'ZAM$tunnel-office' binPath= 'C:\ProgramData\tunnels\proxymgr.exe --tunnel office'
  wine sc.exe create ZAMProxyManagerSvc binPath= 'C:\windows\system32\svchost.exe -k zam'
  wine sc.exe create DummyService.7C41A9F2 binPath= 'C:\windows\system32\dummy.exe'
  wine sc.exe create "$procsvc_decoy_service" binPath= 'C:\tools\proxy.exe --tunnel other'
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
  printf 'decoy\tservice\t%s\n' "$procsvc_decoy_service"
}

procsvc_show() {
  local name
  echo '# Service registrations'
  for name in $procsvc_services $procsvc_decoy_service; do
    echo "reg query HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name"
  done
  echo 'reg query HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZAMProxyManagerSvc'
}

SANDBOX_INSTALL="$SANDBOX_INSTALL procsvc_install"
SANDBOX_TRACES="$SANDBOX_TRACES procsvc_traces"
SANDBOX_SHOW="$SANDBOX_SHOW procsvc_show"
