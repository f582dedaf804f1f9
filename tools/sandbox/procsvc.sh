# Processes and services: the product's two programs running from the install
# folder and a copy running from a folder named after the product on drive Z:,
# beside a proxy.exe of someone else's that must survive; services of the
# product for each way stage 2 recognises them, an event-log source, and a
# tunnel-like service of someone else's that must survive.

procsvc_dir='C:\Program Files\ZAM Proxy Manager'
procsvc_services='ZAM$tunnel-home ZAM$tunnel-office ZAMProxyManagerSvc DummyService.7C41A9F2 ZAM$other-vendor'

procsvc_start() {
  # start.exe returns at once and leaves the program running.
  wine start /b "$1" --sleep forever
}

procsvc_install() {
  install="$WINEPREFIX/drive_c/Program Files/ZAM Proxy Manager"
  copy="$sandbox/copy/ZAM Proxy Manager"
  other="$sandbox/other-vendor"
  mkdir -p "$install" "$copy" "$other"
  for exe in proxymgr.exe proxy.exe; do
    cp "$root/build/windows/tests/test_child.exe" "$install/$exe"
  done
  cp "$root/build/windows/tests/test_child.exe" "$copy/proxy.exe"
  cp "$root/build/windows/tests/test_child.exe" "$other/proxy.exe"
  procsvc_start "$procsvc_dir\\proxymgr.exe"
  procsvc_start "$procsvc_dir\\proxy.exe"
  procsvc_start "$(winpath "$copy/proxy.exe")"
  procsvc_start "$(winpath "$other/proxy.exe")"

  # Windows' own spelling: "binPath=" and its value as two arguments.
  wine sc.exe create 'ZAM$tunnel-home' binPath= "\"$procsvc_dir\\proxymgr.exe\" --tunnel home"
  wine sc.exe create 'ZAM$tunnel-office' binPath= 'C:\ProgramData\tunnels\proxymgr.exe --tunnel office'
  wine sc.exe create ZAMProxyManagerSvc binPath= 'C:\windows\system32\svchost.exe -k zam'
  wine sc.exe create DummyService.7C41A9F2 binPath= 'C:\windows\system32\dummy.exe'
  wine sc.exe create 'ZAM$other-vendor' binPath= 'C:\tools\proxy.exe --tunnel other'
  wine reg add 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZAMProxyManagerSvc' \
    /v EventMessageFile /d "$procsvc_dir\\proxymgr.exe" /f
}

procsvc_show() {
  echo "running processes named proxymgr.exe / proxy.exe (the other vendor's proxy.exe stays):"
  wine wmic process get Name,ProcessId
  tr -d '\r\0' <"$sandbox/wine.out" | grep -i -E 'Name +ProcessId|proxy' || echo "(none)"
  for name in $procsvc_services 'EventLog\Application\ZAMProxyManagerSvc'; do
    echo "reg query HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name:"
    # reg.exe fails for a key that is gone: that is the expected outcome
    # for all but ZAM$other-vendor.
    wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name" || echo "(gone)"
    tr -d '\r' <"$sandbox/wine.out"
  done
}

SANDBOX_INSTALL="$SANDBOX_INSTALL procsvc_install"
SANDBOX_SHOW="$SANDBOX_SHOW procsvc_show"
