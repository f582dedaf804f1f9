# Installer traces: the product's package installed by the real msiexec
# ($SANDBOX_MSI, built from tests/fixtures/zam.wxs), plus leftovers the
# Installer does not write: an Uninstall entry not named by a GUID, an
# Installer\Products entry whose name is no packed code, and the product's
# keys directly below SOFTWARE.
# Traps beside them, each the product's by one name and another's by
# another:
# - an Uninstall entry of the product named by the code of another vendor's
#   package: the entry goes, that package's Installer data stays;
# - a registration of the product whose cached package lies outside the
#   Installer's cache (C:\Important\keep.msi): its keys go, the file stays.
# Decoys: another vendor's package, "Proxy Manager Lite"
# (tests/fixtures/other-product.wxs), registered with the Installer like the
# product, with its own key below SOFTWARE; keys below SOFTWARE whose names
# begin with "ZAM", or with the product's first words, but are not the
# product's.

installer_uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
installer_data='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer'
# Product and upgrade codes in the Installer's packed form.
installer_product='{3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}'
installer_packed=25E7A1C30B49F8D42A61E5B7C0D9F483
installer_upgrade=14E8B0D5C3A729F46B8EC2F1A9D7B306
installer_other='{D791832F-2F2C-41D7-8454-1861257AA80E}'
installer_other_packed=F238197DC2F27D144845811652A78AE0
installer_other_upgrade=53D3C256FC9AD9649A754DB76A75AE02
# A code no package has: {6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}.
installer_outside=D3C2B1F6F5E4B6A4C8D7E9F0A1B2C3D4
installer_keep='C:\Important\keep.msi'

# The cached package msiexec made for a packed product code.
installer_cached_package() {
  wine reg query "$installer_data\\UserData\\S-1-5-18\\Products\\$1\\InstallProperties" /v LocalPackage
  wine_output | sed -n 's/^ *LocalPackage *REG_[A-Z_]* *//p'
}

installer_install() {
  local msi
  msi="$sandbox/msi"
  mkdir -p "$msi"
  cp "$root/tests/fixtures/other-product.wxs" "$msi/other-product.wxs"
  cp "$SANDBOX_CHILD" "$msi/program.exe"
  wixl -a x64 -D ProgramSource=program.exe -o "$msi/other-product.msi" "$msi/other-product.wxs" || return 1
  wine msiexec /i "$(winpath "$msi/other-product.msi")" /qn || return 1
  wine msiexec /i "$(winpath "$SANDBOX_MSI")" /qn || return 1
  installer_cached_package "$installer_packed" >"$sandbox/installer-cache.txt"
  installer_cached_package "$installer_other_packed" >"$sandbox/installer-other-cache.txt"

  # A step that fails stops the set-up, with Wine's words in wine.out.
  wine reg add 'HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\ZAM Proxy Manager' \
    /v DisplayName /d 'ZAM Proxy Manager (x86)' /f || return 1
  wine reg add 'HKCR\Installer\Products\ZAMProxyLegacy' /v ProductName /d 'ZAM Proxy Manager 0.9' /f || return 1
  wine reg add 'HKCR\Installer\Products\ZAMProxyLegacy\SourceList' /v PackageName /d 'zam-0.9.msi' /f || return 1
  wine reg add 'HKLM\SOFTWARE\ZAM Proxy Manager' /v InstallDir /d 'C:\Program Files\ZAM Proxy Manager' /f ||
    return 1
  wine reg add 'HKCU\SOFTWARE\ZAM Proxy Manager' /v LastProfile /d 'default' /f || return 1
  wine reg add 'HKCU\SOFTWARE\ZAM Tools' /v Theme /d 'dark' /f || return 1
  wine reg add 'HKLM\SOFTWARE\ZAM Proxying Tools' /v Version /d '2.1' /f || return 1
  wine reg add 'HKCU\SOFTWARE\ZAM Proxying Tools' /v Theme /d 'light' /f || return 1

  wine reg add "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$installer_other" \
    /v DisplayName /d 'ZAM Proxy Manager Connector' /f || return 1
  wine reg add "$installer_data\\UserData\\S-1-5-18\\Products\\$installer_outside\\InstallProperties" \
    /v DisplayName /d 'ZAM Proxy Manager' /f || return 1
  wine reg add "$installer_data\\UserData\\S-1-5-18\\Products\\$installer_outside\\InstallProperties" \
    /v LocalPackage /d "$installer_keep" /f || return 1
  filesys_put "$installer_keep" "an administrator's package"
}

installer_traces() {
  local t
  t='	'
  cat <<EOF
product${t}key${t}$installer_uninstall\\$installer_product
product${t}key${t}HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZAM Proxy Manager
product${t}key${t}HKCR\\Installer\\Products\\$installer_packed
product${t}key${t}HKCR\\Installer\\Features\\$installer_packed
product${t}key${t}HKCR\\Installer\\Products\\ZAMProxyLegacy
product${t}key${t}$installer_data\\UserData\\S-1-5-18\\Products\\$installer_packed
product${t}value${t}$installer_data\\UserData\\S-1-5-18\\Components\\35D9A6F2E81B0C74A9534E7D12C068BF${t}$installer_packed
product${t}value${t}$installer_data\\UserData\\S-1-5-18\\Components\\8A7E3C1942B5F6D40A9EF6831B5D2CA7${t}$installer_packed
product${t}key${t}$installer_data\\UpgradeCodes\\$installer_upgrade
product${t}key${t}HKCR\\Installer\\UpgradeCodes\\$installer_upgrade
product${t}file${t}$(cat "$sandbox/installer-cache.txt")
product${t}key${t}HKLM\\SOFTWARE\\ZAM Proxy Manager
product${t}key${t}HKCU\\SOFTWARE\\ZAM Proxy Manager
product${t}key${t}HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$installer_other
product${t}key${t}$installer_data\\UserData\\S-1-5-18\\Products\\$installer_outside
decoy${t}key${t}$installer_uninstall\\$installer_other
decoy${t}key${t}HKCR\\Installer\\Products\\$installer_other_packed
decoy${t}key${t}HKCR\\Installer\\Features\\$installer_other_packed
decoy${t}key${t}$installer_data\\UserData\\S-1-5-18\\Products\\$installer_other_packed
decoy${t}value${t}$installer_data\\UpgradeCodes\\$installer_other_upgrade${t}$installer_other_packed
decoy${t}value${t}HKCR\\Installer\\UpgradeCodes\\$installer_other_upgrade${t}$installer_other_packed
decoy${t}file${t}$(cat "$sandbox/installer-other-cache.txt")
decoy${t}file${t}C:\\Program Files\\Other Vendor\\Proxy Manager Lite\\proxy.exe
decoy${t}key${t}HKLM\\SOFTWARE\\Other Vendor\\Proxy Manager Lite
decoy${t}key${t}HKCU\\SOFTWARE\\ZAM Tools
decoy${t}key${t}HKLM\\SOFTWARE\\ZAM Proxying Tools
decoy${t}key${t}HKCU\\SOFTWARE\\ZAM Proxying Tools
decoy${t}file${t}$installer_keep
EOF
}

installer_show() {
  cat <<EOF
# The Windows Installer's registration and the list of installed programs
reg query $installer_uninstall
reg query HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall
reg query HKCR\\Installer\\Products
reg query HKCR\\Installer\\UpgradeCodes /s
reg query $installer_data\\UpgradeCodes /s
reg query $installer_data\\UserData\\S-1-5-18\\Products
reg query $installer_data\\UserData\\S-1-5-18\\Components /s
dir /b C:\\windows\\Installer
dir /b C:\\Important
reg query HKCR\\Installer\\Features
# Keys below SOFTWARE
reg query HKLM\\SOFTWARE
reg query HKCU\\SOFTWARE
EOF
}

SANDBOX_INSTALL="$SANDBOX_INSTALL installer_install"
SANDBOX_TRACES="$SANDBOX_TRACES installer_traces"
SANDBOX_SHOW="$SANDBOX_SHOW installer_show"
