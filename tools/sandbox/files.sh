# File and system-setting traces: the install folders with files in them
# (read-only and hidden among them, "profiles" and "logs"), the data folder,
# the Start Menu and desktop shortcuts, the configuration backups in both
# temporary folders, an entry in the machine-wide Path, and a Defender
# exclusion and a scheduled task in the PowerShell double's stores (Wine has
# neither Defender nor a Task Scheduler PowerShell could reach).

filesys_c="$WINEPREFIX/drive_c"
filesys_user="$filesys_c/users/$(id -un)"
filesys_store="$filesys_c/zam-powershell-double"
filesys_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# Every script the remover sends must be one the double knows: any other
# ends with this exit code and shows in the log as a failure.
export ZAM_PS_DOUBLE_UNRECOGNISED=123

# The unix paths of the traces, one per line.
filesys_paths() {
  cat <<EOF
$filesys_c/Program Files/ZAM Proxy Manager
$filesys_c/Program Files (x86)/ZAM Proxy Manager
$filesys_c/ProgramData/ZAM Proxy Manager
$filesys_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZAM Proxy Manager.lnk
$filesys_user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/ZAM Proxy Manager.lnk
$filesys_c/users/Public/Desktop/ZAM Proxy Manager.lnk
$filesys_user/Desktop/ZAM Proxy Manager.lnk
$filesys_user/Temp/ZAM_Proxy_Manager_app_config_backup.tmp
$filesys_c/windows/temp/ZAM_Proxy_Manager_app_config_backup.tmp
EOF
}

# A file with its folders; never through a link Wine made to the real home
# (a prefix's Desktop may be one).
filesys_put() {
  dir=$(dirname "$1")
  probe="$dir"
  while [ "$probe" != "$filesys_c" ] && [ "$probe" != "/" ]; do
    if [ -L "$probe" ]; then
      echo "skipped (link out of the prefix): $1"
      return 0
    fi
    probe=$(dirname "$probe")
  done
  mkdir -p "$dir"
  printf '%s\r\n' "$2" >"$1"
}

filesys_install() {
  dir="$filesys_c/Program Files/ZAM Proxy Manager"
  filesys_put "$dir/proxymgr.exe" "not a program"
  filesys_put "$dir/proxy.exe" "not a program"
  filesys_put "$dir/profiles/default.json" '{"tunnels": []}'
  filesys_put "$dir/logs/2024/proxy.log" "started"
  filesys_put "$dir/settings.ini" "[proxy]"
  wine attrib +R "$(winpath "$dir/settings.ini")"
  wine attrib +H "$(winpath "$dir/profiles/default.json")"
  filesys_put "$filesys_c/Program Files (x86)/ZAM Proxy Manager/proxy.exe" "not a program"
  filesys_put "$filesys_c/ProgramData/ZAM Proxy Manager/config/proxies.json" '{}'
  filesys_paths | tail -n 6 | while IFS= read -r p; do
    filesys_put "$p" "trace"
  done

  # The product's folder inside the machine-wide Path, between others.
  wine reg query "$filesys_env" /v Path
  path=$(tr -d '\r' <"$sandbox/wine.out" | sed -n 's/^ *Path *REG_[A-Z_]* *//p')
  wine reg add "$filesys_env" /v Path /t REG_EXPAND_SZ /d "$path;C:\\Program Files\\ZAM Proxy Manager\\bin;" /f

  mkdir -p "$filesys_store"
  printf '%s\r\n' 'C:\Program Files\ZAM Proxy Manager' 'C:\ProgramData\ZAM Proxy Manager\cache' 'D:\Unrelated' \
    >"$filesys_store/defender-exclusions.txt"
  printf '%s\t%s\t%s\r\n' '\ZAM Proxy Manager\' 'Updater' 'C:\Program Files\ZAM Proxy Manager\proxymgr.exe' \
    '\' 'Backup' 'C:\Tools\backup.exe' >"$filesys_store/scheduled-tasks.txt"
}

filesys_show() {
  filesys_paths | while IFS= read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then
      echo "LEFT: $p"
      ls -laR "$p" || true
    else
      echo "gone: $p"
    fi
  done
  echo "reg query Path:"
  wine reg query "$filesys_env" /v Path || true
  tr -d '\r' <"$sandbox/wine.out"
  echo "Defender exclusions (double's store):"
  tr -d '\r' <"$filesys_store/defender-exclusions.txt" || true
  echo "scheduled tasks (double's store):"
  tr -d '\r' <"$filesys_store/scheduled-tasks.txt" || true
}

SANDBOX_INSTALL="$SANDBOX_INSTALL filesys_install"
SANDBOX_SHOW="$SANDBOX_SHOW filesys_show"
