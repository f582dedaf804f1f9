#!/bin/sh
# The whole test suite: the platform-neutral core natively and under
# AddressSanitizer/UBSan, then the Windows build with every Windows test
# under Wine and the check of the executable's resources.
set -e
cd "$(dirname "$0")/.."
sh tools/install-packages.sh
jobs=$(nproc)
# ctest shows a skipped test without its output: the reason, here (the
# folder tools/install-packages.sh installs into).
pwsh=/opt/zam-powershell-7.6.9/pwsh
if [ ! -x "$pwsh" ] && [ "${CI:-}" != true ]; then
  echo "powershell_scripts is skipped: PowerShell 7 is missing ($pwsh): run sh tools/install-packages.sh"
fi

for preset in native sanitize windows; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done
