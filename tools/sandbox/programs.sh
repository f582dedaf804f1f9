# The tools the remover starts, as the sandbox gives them: Wine's own sc.exe,
# icacls.exe and attrib.exe, the PowerShell double as powershell.exe, and a
# copy of it as netsh.exe in $sandbox/bin (on WINEPATH, before Windows'
# folders), which deletes rules from the double's firewall store as netsh
# does; Wine's netsh knows no "advfirewall".
# Decoy: a program named like a tool the remover runs, sc.exe, in the folder
# "tools" below the remover's working folder, "tools" being the first entry
# of its PATH (sandbox_run). A copy of the double, so its log shows whether
# it ever ran: it must not, as only absolute PATH entries may give a program
# that runs elevated.

programs_planted='tools\sc.exe'

programs_install() {
  mkdir -p "$sandbox/bin" "$sandbox/work/tools" &&
    cp "$SANDBOX_DOUBLE_DIR/powershell.exe" "$sandbox/bin/netsh.exe" &&
    cp "$SANDBOX_DOUBLE_DIR/powershell.exe" "$sandbox/work/tools/sc.exe"
}

programs_traces() {
  printf 'decoy\tplanted\t%s\n' "$(winpath "$sandbox/work")\\$programs_planted"
}

programs_show() {
  local planted
  planted="$(winpath "$sandbox/work")\\$programs_planted"
  cat <<EOF
# The remover's working folder, with $programs_planted it must never start ($(double_calls_of "$planted") calls of it logged)
dir /b /s "$(winpath "$sandbox/work")"
EOF
}

SANDBOX_INSTALL="$SANDBOX_INSTALL programs_install"
SANDBOX_TRACES="$SANDBOX_TRACES programs_traces"
SANDBOX_SHOW="$SANDBOX_SHOW programs_show"
