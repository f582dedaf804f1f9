# Every user profile, not only the account the remover runs as. Two more
# users in the machine's profile list, each with a folder below C:\users and
# a registry file NTUSER.DAT (Wine's format, saved by hive_tool.exe):
# - alex, not logged on: the registry file is not loaded, the remover loads
#   it for the run. The product's Start Menu and desktop shortcuts and
#   backup in that profile; in the registry, SOFTWARE\ZAM Proxy Manager and
#   a per-user Installer registration of the product (its Products and
#   Features keys).
# - robin, logged on: the registry is loaded as HKEY_USERS\<SID> before the
#   run (as Windows does at logon) and stays so; SOFTWARE\ZAM Proxy Manager
#   there.
# Decoys: each user's other files and keys, among them a key whose name
# begins with the product's first words.
#
# Wine's RegUnLoadKey does not write a registry file back: the keys the
# remover deletes in alex's registry are back when the file is loaded again,
# and each run finds them anew. Their removal is judged by the run's lines
# and its report; robin's, by reg query after the run.

users_alex_sid='S-1-5-21-3623811015-3361044348-30300820-1013'
users_robin_sid='S-1-5-21-3623811015-3361044348-30300820-1014'
users_alex='C:\users\alex'
users_robin='C:\users\robin'
users_profiles='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList'
# The product's code, packed: alex installed it for himself as well.
users_packed=25E7A1C30B49F8D42A61E5B7C0D9F483
# Where a registry file's content is put together before it is saved.
users_scratch='ZAM Sandbox Hive'

users_start_menu='AppData\Roaming\Microsoft\Windows\Start Menu\Programs'

# alex's files: the product's, then his own.
users_alex_product_files() {
  cat <<EOF
$users_alex\\$users_start_menu\\ZAM Proxy Manager.lnk
$users_alex\\Desktop\\ZAM Proxy Manager.lnk
$users_alex\\AppData\\Local\\Temp\\ZAM_Proxy_Manager_app_config_backup.tmp
EOF
}

users_alex_own_files() {
  cat <<EOF
$users_alex\\$users_start_menu\\Proxy Manager Lite.lnk
$users_alex\\Desktop\\ZAM Proxy Manager notes.txt
$users_alex\\AppData\\Local\\Temp\\Proxy_Manager_Lite_app_config_backup.tmp
EOF
}

# Saves the registry file $1 (a C:\ path) holding the values read from
# standard input, one a line: key (below the registry's root), value name
# and text, separated by tabs.
users_save_hive() {
  local file=$1 key name data
  wine reg delete "HKCU\\$users_scratch" /f
  while IFS='	' read -r key name data; do
    wine reg add "HKCU\\$users_scratch\\$key" /v "$name" /d "$data" /f || return 1
  done
  wine "$SANDBOX_HIVE_TOOL" save "$users_scratch" "$file" || return 1
  wine reg delete "HKCU\\$users_scratch" /f
}

# alex's own values, in the same form.
users_alex_own_keys() {
  printf 'SOFTWARE\\ZAM Proxying Tools\tTheme\tlight\n'
}

# Writes alex's registry file as Windows leaves it after a removal: on
# unload Windows writes the file back without the keys the run deleted,
# which Wine does not (see above). For scenarios that look at the machine
# after the removal rather than at the run's lines.
users_alex_written_back() {
  users_alex_own_keys | users_save_hive "$users_alex\\NTUSER.DAT"
}

users_profile() {
  wine reg add "$users_profiles\\$1" /v ProfileImagePath /t REG_EXPAND_SZ /d "$2" /f &&
    wine reg add "$users_profiles\\$1" /v Flags /t REG_DWORD /d 0 /f &&
    mkdir -p "$(unixpath "$2")"
}

users_install() {
  local p t='	'
  case "$sandbox_user" in
  alex | robin)
    echo "sandbox: the Wine user $sandbox_user has the name of a user the sandbox makes" >&2
    return 1
    ;;
  esac
  users_profile "$users_alex_sid" "$users_alex" && users_profile "$users_robin_sid" "$users_robin" || return 1
  users_alex_product_files | while IFS= read -r p; do
    filesys_put "$p" "trace" || return 1
  done || return 1
  users_alex_own_files | while IFS= read -r p; do
    filesys_put "$p" "alex's own" || return 1
  done || return 1

  users_save_hive "$users_alex\\NTUSER.DAT" <<EOF || return 1
SOFTWARE\\ZAM Proxy Manager${t}LastProfile${t}alex
$(users_alex_own_keys)
Software\\Microsoft\\Installer\\Products\\$users_packed${t}ProductName${t}ZAM Proxy Manager
Software\\Microsoft\\Installer\\Features\\$users_packed${t}ProxyManager${t}
EOF
  users_save_hive "$users_robin\\NTUSER.DAT" <<EOF || return 1
SOFTWARE\\ZAM Proxy Manager${t}LastProfile${t}robin
SOFTWARE\\Other Vendor\\Proxy Manager Lite${t}Theme${t}dark
EOF
  # robin is logged on.
  wine "$SANDBOX_HIVE_TOOL" load "$users_robin_sid" "$users_robin\\NTUSER.DAT"
}

users_traces() {
  users_alex_product_files | sed 's/^/product\tfile\t/'
  printf 'product\tkey\t%s\n' "HKU\\$users_robin_sid\\SOFTWARE\\ZAM Proxy Manager"
  users_alex_own_files | sed 's/^/decoy\tfile\t/'
  printf 'decoy\tfile\t%s\n' "$users_alex\\NTUSER.DAT" "$users_robin\\NTUSER.DAT"
  printf 'decoy\tkey\t%s\n' "HKU\\$users_robin_sid\\SOFTWARE\\Other Vendor\\Proxy Manager Lite"
}

users_show() {
  cat <<EOF
# The other users' folders
dir /b /s $users_alex
dir /b /s $users_robin
# The users' registries mounted now (robin's as he is logged on; none left by the remover)
reg query HKU
# robin's registry
reg query HKU\\$users_robin_sid\\SOFTWARE /s
EOF
}

SANDBOX_INSTALL="$SANDBOX_INSTALL users_install"
SANDBOX_TRACES="$SANDBOX_TRACES users_traces"
SANDBOX_SHOW="$SANDBOX_SHOW users_show"
