# Traces that no earlier run could remove, or did not look for, put on a
# sandbox machine by a scenario that asks for them (converge_install after
# sandbox_install): they are not part of the main job's machine.
# - product keys with keys of their own: HKLM\SOFTWARE\ZAM Proxy Tools and,
#   in robin's registry, SOFTWARE\ZAM Proxy Manager\Profiles; a 32-bit
#   build's key below HKLM\SOFTWARE\WOW6432Node;
# - inside HKLM\SOFTWARE\ZAM Proxy Tools a registry link to another
#   vendor's key, which must stay;
# - robin's Desktop redirected into OneDrive, as a known-folder move sets it
#   in his User Shell Folders, with the product's shortcut there;
# - a Defender exclusion set by Group Policy: named in the policy's registry
#   place, and marked in the PowerShell double's store as one that
#   Remove-MpPreference cannot take.

converge_tools='HKLM\SOFTWARE\ZAM Proxy Tools'
converge_wow='HKLM\SOFTWARE\WOW6432Node\ZAM Proxy Manager'
converge_shared='HKLM\SOFTWARE\Other Vendor\Shared Settings'
converge_policy='HKLM\SOFTWARE\Policies\Microsoft\Windows Defender\Exclusions\Paths'
converge_excluded='C:\ProgramData\ZAM Proxy Manager\spool'
converge_desktop='C:\users\robin\OneDrive\Desktop\ZAM Proxy Manager.lnk'

converge_install() {
  local shell="HKU\\$users_robin_sid\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
  wine reg add "$converge_tools" /v Version /d '4.2' /f &&
    wine reg add "$converge_tools\\Nested" /v Port /t REG_DWORD /d 8080 /f &&
    wine reg add "$converge_tools\\Nested\\Deeper" /v Mode /d tunnel /f &&
    wine reg add "$converge_wow\\Profiles\\Default" /v Server /d 'proxy.example:8080' /f &&
    wine reg add "HKU\\$users_robin_sid\\SOFTWARE\\ZAM Proxy Manager\\Profiles\\Home" /v Server /d 'proxy.home' /f &&
    wine reg add "$converge_shared" /v Keep /d 'not the product' /f &&
    wine "$SANDBOX_HIVE_TOOL" link 'SOFTWARE\ZAM Proxy Tools\Nested\Shared' \
      '\Registry\Machine\SOFTWARE\Other Vendor\Shared Settings' &&
    wine reg add "$shell" /v Desktop /t REG_EXPAND_SZ /d '%USERPROFILE%\OneDrive\Desktop' /f &&
    filesys_put "$converge_desktop" trace &&
    wine reg add "$converge_policy" /v "$converge_excluded" /t REG_DWORD /d 0 /f &&
    printf '%s\tpolicy\r\n' "$converge_excluded" >>"$WINEPREFIX/drive_c/zam-powershell-double/defender-exclusions.txt"
}

# The policy no longer sets the exclusion, and Defender drops it.
converge_policy_off() {
  local store="$WINEPREFIX/drive_c/zam-powershell-double/defender-exclusions.txt"
  wine reg delete "$converge_policy" /v "$converge_excluded" /f &&
    grep -v "^$(printf '%s' "$converge_excluded" | sed 's/\\/\\\\/g')	policy" "$store" >"$store.new"
  mv "$store.new" "$store"
}
