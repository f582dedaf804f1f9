#!/bin/sh
# The whole test suite: the platform-neutral core natively and under
# AddressSanitizer/UBSan, then the Windows build with every Windows test
# under Wine and the check of the executable's resources.
set -e
cd "$(dirname "$0")/.."
sh tools/install-packages.sh
jobs=$(nproc)

for preset in native sanitize windows; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done
