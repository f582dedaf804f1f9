# Installer traces: the product's package installed by the real msiexec (the
# test package of tests/fixtures/zam.wxs, built here with wixl), plus leftovers
# the Installer does not write: an Uninstall entry not named by a GUID, an
# Installer\Products entry whose name is no packed code, and the product's
# keys directly below SOFTWARE.

installer_traces_install() {
  msi="$sandbox/msi"
  mkdir -p "$msi"
  cp "$root/tests/fixtures/zam.wxs" "$msi/zam.wxs"
  cp "$root/build/windows/tests/test_child.exe" "$msi/program.exe"
  wixl -a x64 -D ProgramSource=program.exe -o "$msi/zam.msi" "$msi/zam.wxs"
  wine msiexec /i "$(winpath "$msi/zam.msi")" /qn
  wine reg add 'HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\ZAM Proxy Manager' \
    /v DisplayName /d 'ZAM Proxy Manager (x86)' /f
  wine reg add 'HKCR\Installer\Products\ZAMProxyLegacy' /v ProductName /d 'ZAM Proxy Manager 0.9' /f
  wine reg add 'HKCR\Installer\Products\ZAMProxyLegacy\SourceList' /v PackageName /d 'zam-0.9.msi' /f
  wine reg add 'HKLM\SOFTWARE\ZAM Proxy Manager' /v InstallDir /d 'C:\Program Files\ZAM Proxy Manager' /f
  wine reg add 'HKCU\SOFTWARE\ZAM Proxy Manager' /v LastProfile /d 'default' /f
}

installer_traces_show() {
  for key in \
    'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKCR\Installer\Products' \
    'HKCR\Installer\Features' \
    'HKCR\Installer\UpgradeCodes' \
    'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes' \
    'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData' \
    'HKLM\SOFTWARE\ZAM Proxy Manager' \
    'HKCU\SOFTWARE\ZAM Proxy Manager'; do
    echo "reg query $key /s:"
    # reg.exe fails for a key that is gone: that is the expected outcome.
    wine reg query "$key" /s || echo "(gone)"
    tr -d '\r' <"$sandbox/wine.out"
  done
  echo "C:\\windows\\Installer:"
  ls -A "$WINEPREFIX/drive_c/windows/Installer" || true
}

SANDBOX_INSTALL="$SANDBOX_INSTALL installer_traces_install"
SANDBOX_SHOW="$SANDBOX_SHOW installer_traces_show"
