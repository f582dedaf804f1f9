# File and system-setting traces: the install folders with files in them
# (read-only and hidden among them, "profiles" and "logs"), the data folder,
# the Start Menu and desktop shortcuts, the configuration backups in both
# temporary folders, an entry in the machine-wide Path, and Defender
# exclusions, a scheduled task and a firewall rule in the PowerShell double's
# stores (Wine has neither Defender nor a Task Scheduler nor a firewall
# PowerShell could reach).
# Decoys: another vendor's data folder, shortcuts, backup, Path entry,
# Defender exclusion, scheduled task and firewall rule, all named "Proxy
# Manager Lite".

filesys_user="C:\\users\\$sandbox_user"
filesys_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
filesys_other='C:\Program Files\Other Vendor\Proxy Manager Lite'

# Every script the remover sends must be one the double knows: any other
# ends with this exit code and shows in the log as a failure.
export ZAM_PS_DOUBLE_UNRECOGNISED=123

# The product's files and folders, then the decoys', as Windows paths.
filesys_product_paths() {
  cat <<EOF
C:\\Program Files\\ZAM Proxy Manager
C:\\Program Files (x86)\\ZAM Proxy Manager
C:\\ProgramData\\ZAM Proxy Manager
C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk
$filesys_user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk
C:\\users\\Public\\Desktop\\ZAM Proxy Manager.lnk
$filesys_user\\Desktop\\ZAM Proxy Manager.lnk
$filesys_user\\Temp\\ZAM_Proxy_Manager_app_config_backup.tmp
C:\\windows\\temp\\ZAM_Proxy_Manager_app_config_backup.tmp
EOF
}

filesys_decoy_paths() {
  cat <<EOF
C:\\ProgramData\\Other Vendor\\Proxy Manager Lite\\settings.json
C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Proxy Manager Lite.lnk
$filesys_user\\Desktop\\Proxy Manager Lite.lnk
$filesys_user\\Temp\\Proxy_Manager_Lite_app_config_backup.tmp
EOF
}

# A file with its folders; never through a link out of the prefix.
filesys_put() {
  local put_file put_probe
  put_file=$(unixpath "$1") || return 1
  put_probe=$(dirname "$put_file")
  while [ "$put_probe" != "$WINEPREFIX" ] && [ "$put_probe" != "/" ]; do
    if [ -L "$put_probe" ]; then
      echo "sandbox: $1 lies behind a link out of the prefix" >&2
      return 1
    fi
    put_probe=$(dirname "$put_probe")
  done
  mkdir -p "$(dirname "$put_file")"
  printf '%s\r\n' "$2" >"$put_file"
}

filesys_install() {
  local dir path store p
  dir='C:\Program Files\ZAM Proxy Manager'
  filesys_put "$dir\\profiles\\default.json" '{"tunnels": []}' &&
    filesys_put "$dir\\logs\\2024\\proxy.log" "started" &&
    filesys_put "$dir\\settings.ini" "[proxy]" || return 1
  wine attrib +R "$dir\\settings.ini"
  wine attrib +H "$dir\\profiles\\default.json"
  filesys_put 'C:\Program Files (x86)\ZAM Proxy Manager\proxy.exe' "not a program" &&
    filesys_put 'C:\ProgramData\ZAM Proxy Manager\config\proxies.json' '{}' || return 1
  filesys_product_paths | tail -n 6 | while IFS= read -r p; do
    filesys_put "$p" "trace" || return 1
  done || return 1
  filesys_decoy_paths | while IFS= read -r p; do
    filesys_put "$p" "another vendor's" || return 1
  done || return 1

  # The product's folder inside the machine-wide Path, between others.
  wine reg query "$filesys_env" /v Path
  path=$(wine_output | sed -n 's/^ *Path *REG_[A-Z_]* *//p')
  wine reg add "$filesys_env" /v Path /t REG_EXPAND_SZ \
    /d "$path;C:\\Program Files\\ZAM Proxy Manager\\bin;$filesys_other" /f || return 1

  store="$WINEPREFIX/drive_c/zam-powershell-double"
  mkdir -p "$store"
  printf '%s\r\n' 'C:\Program Files\ZAM Proxy Manager' 'C:\ProgramData\ZAM Proxy Manager\cache' "$filesys_other" \
    >"$store/defender-exclusions.txt"
  printf '%s\t%s\t%s\r\n' '\ZAM Proxy Manager\' 'Updater' 'C:\Program Files\ZAM Proxy Manager\proxymgr.exe' \
    '\Other Vendor\' 'Proxy Manager Lite Update' "$filesys_other\\proxy.exe" >"$store/scheduled-tasks.txt"
  printf '%s\t%s\r\n' 'ZAM Proxy Manager' 'C:\Program Files\ZAM Proxy Manager\proxymgr.exe' \
    'Proxy Manager Lite' "$filesys_other\\proxy.exe" >"$store/firewall-rules.txt"
}

filesys_traces() {
  filesys_product_paths | sed 's/^/product\tfile\t/'
  printf 'product\tpath\t%s\n' 'C:\Program Files\ZAM Proxy Manager\bin'
  printf 'product\tdefender\t%s\n' 'C:\Program Files\ZAM Proxy Manager' 'C:\ProgramData\ZAM Proxy Manager\cache'
  printf 'product\ttask\t%s\n' '\ZAM Proxy Manager\Updater'
  printf 'product\tfirewall\t%s\n' 'C:\Program Files\ZAM Proxy Manager\proxymgr.exe'
  filesys_decoy_paths | sed 's/^/decoy\tfile\t/'
  printf 'decoy\tpath\t%s\n' "$filesys_other"
  printf 'decoy\tdefender\t%s\n' "$filesys_other"
  printf 'decoy\ttask\t%s\n' '\Other Vendor\Proxy Manager Lite Update'
  printf 'decoy\tfirewall\t%s\n' "$filesys_other\\proxy.exe"
}

filesys_show() {
  cat <<EOF
# Folders, shortcuts and backups
dir /b "C:\\Program Files"
dir /b "C:\\Program Files (x86)"
dir /b C:\\ProgramData
dir /b "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"
dir /b "$filesys_user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
dir /b C:\\users\\Public\\Desktop
dir /b $filesys_user\\Desktop
dir /b $filesys_user\\Temp
dir /b C:\\windows\\temp
# The machine-wide Path
reg query "$filesys_env" /v Path
# Defender exclusions, scheduled tasks and firewall rules (the PowerShell double's stores)
type C:\\zam-powershell-double\\defender-exclusions.txt
type C:\\zam-powershell-double\\scheduled-tasks.txt
type C:\\zam-powershell-double\\firewall-rules.txt
EOF
}

SANDBOX_INSTALL="$SANDBOX_INSTALL filesys_install"
SANDBOX_TRACES="$SANDBOX_TRACES filesys_traces"
SANDBOX_SHOW="$SANDBOX_SHOW filesys_show"
