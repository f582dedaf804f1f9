#!/bin/sh
# The ctest test powershell_scripts: every script the remover sends, run by
# PowerShell 7 against stand-ins of the Windows-only commands
# (standins.ps1), and compared with what the PowerShell double answers under
# Wine. script_cases.exe writes the cases and the double's answers, one pwsh
# runs them all (run_cases.ps1), script_cases.exe checks the results.
#
# Without PowerShell 7 the test is skipped (exit status 77) and says why; on
# CI (CI=true) it fails instead.
set -u
: "${ZAM_PWSH:?}" "${ZAM_SCRIPT_CASES_EXE:?}" "${WINEPREFIX:?}"
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: run.sh WORK_FOLDER}

if [ ! -x "$ZAM_PWSH" ]; then
  if [ "${CI:-}" = true ]; then
    echo "PowerShell 7 is missing: run sh tools/install-packages.sh"
    exit 1
  fi
  echo "skipped: PowerShell 7 is missing ($ZAM_PWSH): run sh tools/install-packages.sh"
  exit 77
fi
export POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off DOTNET_CLI_TELEMETRY_OPTOUT=1

rm -rf "$work" && mkdir -p "$work/cases" || exit 1
# Wine shows the Unix root as drive Z:.
ZAM_SCRIPT_CASES="Z:$(printf '%s' "$work/cases" | tr / '\\')"
export ZAM_SCRIPT_CASES

sh "$here/../wine/run.sh" "$ZAM_SCRIPT_CASES_EXE" --gtest_filter='Write.*' || exit 1
if ! "$ZAM_PWSH" -NoProfile -NonInteractive -File "$here/run_cases.ps1" -Cases "$work/cases" >"$work/pwsh.log" 2>&1; then
  cat "$work/pwsh.log"
  echo "run_cases.ps1 failed"
  exit 1
fi
sh "$here/../wine/run.sh" "$ZAM_SCRIPT_CASES_EXE" --gtest_filter='Scripts/Check.*:Restore.*'
