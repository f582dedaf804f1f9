# Sourced by run.sh: the scenarios of the features an administrator of many
# machines relies on: preview (-n), check (-check), the JSON report (-report),
# the undo data, a file held open during a removal, and a run where every
# child program hangs. The sandbox's contents change as it grows, so these
# scenarios compare sets taken from the reports and specific facts, never
# whole console texts.
#
# Two machines: "fleet" for scenarios 1 to 4 (fleet_machine: one after the
# other, each leaving the machine as the next needs it) and "fleet-hang" for
# scenario 5 (fleet_hang_start, then fleet_hang_finish). The hanging run
# mostly waits for its children's time limits, so it goes on in the
# background between the two calls, while other machines are busy.
#
# Uses run.sh's helpers (install_machine, fail, pass, clock, since) and the
# sandbox's (sandbox_run, sandbox_use, winpath, unixpath, wine, ...).

fleet_tool="$here/fleet_tool.py"
# Wine's Installer state of the product (MsiQueryProductStateW).
fleet_product_code='{3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}'
fleet_installed=5 # INSTALLSTATE_DEFAULT
fleet_unknown=-1  # INSTALLSTATE_UNKNOWN
fleet_data='C:\ProgramData\ZAM Proxy Manager'
# The value undo.reg leaves to restore.ps1 (PATH entries are not registry
# deletes but edits of this one value).
fleet_path_value='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\Environment\Path'
# The children the runner starts; in scenario 5 each is a hanging double.
fleet_children='sc netsh takeown icacls attrib powershell'

fleet_utc() { date -u +%Y-%m-%dT%H:%M:%SZ; }

# sandbox_run (with RUN=run_whole_status that one) with the host's UTC time
# before and after it (fleet_from, fleet_to), for the report's start and
# finish.
fleet_run() {
  fleet_from=$(fleet_utc)
  ${RUN:-sandbox_run} "$@"
  fleet_to=$(fleet_utc)
}

# A field of a JSON report ("" for null).
fleet_field() {
  python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))[sys.argv[2]]; print("" if v is None else v)' \
    "$1" "$2" 2>/dev/null
}

# fleet_expect_run WHAT STATUS LINE: the run's exit status, standard error
# empty, and LINE (the verdict) a whole line of its console output.
fleet_expect_run() {
  if [ "$sandbox_status" = "$2" ] && grep -qxF "$3" "$sandbox/remover.out" && [ ! -s "$sandbox/remover.err" ]; then
    pass "$1: exit status $2, \"$3\" ($sandbox_seconds s)"
  else
    fail "$1: exit status $sandbox_status (expected $2), verdict line \"$3\" expected; output:"
    cat "$sandbox/remover.out" "$sandbox/remover.err"
  fi
}

# The build and the machine as the report must name them, for fleet_tool.py
# (FLEET_*), found once, on the current machine, otherwise than the remover
# finds them: the version -version prints, its commit one of the
# repository's and its number the project's; the NetBIOS name and the
# account as Wine's cmd shows them (%COMPUTERNAME%, %USERDOMAIN%\%USERNAME%),
# the DNS name from Wine's TCP/IP host name and domain, the SID as the
# ProfileList key of the running user's profile folder.
fleet_identity() {
  local version commit project hostname domain sid
  [ -n "${FLEET_VERSION+set}" ] && return
  "$wine64" "$SANDBOX_EXE" -version >"$sandbox/version.out" 2>&1 </dev/null
  version=$(tr -d '\r' <"$sandbox/version.out")
  commit=${version#*+}
  project=$(sed -n 's/^project(ZAMProxyManagerRemover VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
  if [ "$version" = "$project+$commit" ] && git -C "$root" rev-parse -q --verify "$commit^{commit}" >/dev/null; then
    pass "fleet: -version prints $version, the project's version and a commit of the repository"
  else
    fail "fleet: -version prints \"$version\"; expected $project+<a commit of the repository>"
  fi
  wine cmd /c 'echo %COMPUTERNAME%^|%USERDOMAIN%\%USERNAME%'
  FLEET_COMPUTER=$(wine_output | cut -d'|' -f1)
  FLEET_ACCOUNT=$(wine_output | cut -d'|' -f2)
  wine reg query 'HKLM\System\CurrentControlSet\Services\Tcpip\Parameters'
  hostname=$(wine_output | sed -n 's/^ *Hostname *REG_SZ *//p')
  domain=$(wine_output | sed -n 's/^ *Domain *REG_SZ *//p')
  FLEET_COMPUTER_DNS=$hostname${domain:+.$domain}
  wine reg query 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList' /s
  sid=$(wine_output | FOLDER="C:\\users\\$sandbox_user" awk '
    /^HKEY_/ { n = split($0, part, "\\"); key = part[n] }
    $1 == "ProfileImagePath" && tolower($3) == tolower(ENVIRON["FOLDER"]) { print key }')
  FLEET_ACCOUNT_SID=$sid
  FLEET_VERSION=$version
  export FLEET_VERSION FLEET_COMPUTER FLEET_COMPUTER_DNS FLEET_ACCOUNT FLEET_ACCOUNT_SID
  printf '   the reports must name: %s, %s (%s), %s (%s)\n' "$FLEET_VERSION" "$FLEET_COMPUTER" \
    "$FLEET_COMPUTER_DNS" "$FLEET_ACCOUNT" "$FLEET_ACCOUNT_SID"
  [ -n "$FLEET_COMPUTER" ] && [ -n "$FLEET_COMPUTER_DNS" ] && [ -n "$FLEET_ACCOUNT" ] &&
    [ -n "$FLEET_ACCOUNT_SID" ] || fail "fleet: Wine did not name the machine and the account in full"
}

# fleet_report WHAT FILE MODE VERDICT STATUS: FILE is the JSON report of the
# last run (see fleet_tool.py), valid by the report's schema and naming the
# build, machine and account (fleet_identity), and the log it names is there.
fleet_report() {
  local log
  fleet_identity
  if python3 "$fleet_tool" report "$2" "$(winpath "$2")" "$3" "$4" "$5" "$sandbox/remover.out" \
    "$fleet_from" "$fleet_to" >"$sandbox/report-problems.txt" 2>&1; then
    pass "$1: the report is valid by the schema and holds every field, as the run printed them"
  else
    fail "$1: the report $2:"
    cat "$sandbox/report-problems.txt"
  fi
  log=$(fleet_field "$2" log)
  if [ -n "$log" ] && [ -f "$(unixpath "$log")" ]; then
    pass "$1: the log the report names is there"
  else
    fail "$1: the log the report names ($log) is not there"
  fi
}

# The Windows processes of the sandbox: Unix pid and the path each was
# started by, so that a process ended and started again shows.
fleet_processes() { sandbox_processes pid | sort; }

# fleet_snapshot NAME [registry]: HKLM, HKCU and HKCR exported whole with
# reg export (snap-NAME-HIVE.reg); unless only the registry is asked for,
# every file of drive C: with type, size and time of last change, every
# folder by name (a folder's time changes with what it holds, which the
# listing shows itself), and the running processes.
fleet_snapshot() {
  local batch h
  batch="$sandbox/snap-$1.bat"
  printf '@echo off\r\n' >"$batch"
  for h in HKLM HKCU HKCR; do
    printf 'reg export %s "%s" /y >nul\r\nif errorlevel 1 exit /b 1\r\n' "$h" \
      "$(winpath "$sandbox/snap-$1-$h.reg")" >>"$batch"
  done
  wine cmd /c "$(winpath "$batch")" || fail "$1: reg export failed: $(wine_output)"
  [ "${2:-}" = registry ] && return
  (
    cd "$WINEPREFIX/drive_c" &&
      { find . -type d -printf '%p|d\n'; find . ! -type d -printf '%p|%y|%s|%T@\n'; }
  ) | sort >"$sandbox/snap-$1-files.txt"
  fleet_processes >"$sandbox/snap-$1-processes.txt"
}

# fleet_unchanged WHAT BEFORE AFTER LOG: the registry, drive C: and the
# processes of snapshot AFTER are those of BEFORE; only the run's own log
# file LOG (a C:\ path) is new.
fleet_unchanged() {
  local h diffs=0 log
  for h in HKLM HKCU HKCR; do
    if ! cmp -s "$sandbox/snap-$2-$h.reg" "$sandbox/snap-$3-$h.reg"; then
      fail "$1: $h changed:"
      python3 "$fleet_tool" hives "$sandbox/snap-$2-$h.reg" "$sandbox/snap-$3-$h.reg" | head -n 20
      diffs=1
    fi
  done
  [ "$diffs" = 0 ] && pass "$1: HKLM, HKCU and HKCR exports identical"

  log=".$(unixpath "$4" | sed "s|^$WINEPREFIX/drive_c||")"
  if [ -n "$4" ] && awk -F'|' -v skip="$log" '$1 != skip' "$sandbox/snap-$3-files.txt" |
    diff "$sandbox/snap-$2-files.txt" - >"$sandbox/files.diff"; then
    pass "$1: drive C: identical (names, sizes, times), but for the run's log $4"
  else
    fail "$1: drive C: changed:"
    head -n 20 "$sandbox/files.diff"
  fi

  if diff "$sandbox/snap-$2-processes.txt" "$sandbox/snap-$3-processes.txt" >"$sandbox/processes.diff"; then
    pass "$1: the same processes running, the product's among them"
  else
    fail "$1: processes changed:"
    cat "$sandbox/processes.diff"
  fi
}

# The Installer's state of the product, or a message.
fleet_msi_state() {
  rm -f "$WINEPREFIX/drive_c/msi-state.txt"
  wine "$SANDBOX_CHILD" --msi-state "$fleet_product_code" 'C:\msi-state.txt'
  tr -d '\r' <"$WINEPREFIX/drive_c/msi-state.txt" 2>/dev/null || echo "(test_child failed: $(wine_output))"
}

fleet_expect_msi_state() {
  local state
  state=$(fleet_msi_state)
  if [ "$state" = "$2" ]; then
    pass "$1: MsiQueryProductStateW gives $2"
  else
    fail "$1: MsiQueryProductStateW gives $state, expected $2"
  fi
}

# --- 1 to 4: preview, check, removal with undo data, a held file -----------

fleet_machine() {
  local t0 t1 preview remove check product_procs held
  echo "== fleet 1-4. Preview, check, report, undo data and a held file, on one installed machine"
  t0=$(clock)
  install_machine fleet || return
  echo "   machine ready in $(since "$t0") s"
  product_procs=$(fleet_processes | grep -c ' C:\\Program Files\\ZAM Proxy Manager\\')
  [ "$product_procs" -ge 2 ] || fail "fleet 1: the product's programs are not running ($product_procs)"

  # 1. The preview changes nothing and names what the removal then removes.
  t1=$(clock)
  fleet_snapshot before
  preview="$sandbox/preview.json"
  fleet_run -n -y -report "$(winpath "$preview")"
  fleet_expect_run "fleet 1: the preview" 0 "  PREVIEW - nothing was changed."
  fleet_report "fleet 1: the preview" "$preview" preview preview 0
  fleet_snapshot preview
  fleet_unchanged "fleet 1: after the preview" before preview "$(fleet_field "$preview" log)"
  echo "   times: preview run $sandbox_seconds s, with snapshots and checks $(since "$t1") s"

  # 2. The check before the removal: traces found, nothing changed.
  t1=$(clock)
  check="$sandbox/check-installed.json"
  fleet_run -check -y -report "$(winpath "$check")"
  fleet_expect_run "fleet 2: -check on the installed machine" 1 \
    "  TRACES FOUND - run the remover to remove them."
  fleet_report "fleet 2: -check on the installed machine" "$check" check traces 1
  fleet_snapshot check
  fleet_unchanged "fleet 2: after -check" preview check "$(fleet_field "$check" log)"
  fleet_expect_msi_state "fleet 3: before the removal" "$fleet_installed"
  echo "   times: check run $sandbox_seconds s, with snapshot and checks $(since "$t1") s"

  # 1. The removal does what the preview listed.
  t1=$(clock)
  remove="$sandbox/remove.json"
  fleet_run -y -report "$(winpath "$remove")"
  fleet_expect_run "fleet 1: the removal" 0 "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall."
  fleet_report "fleet 1: the removal" "$remove" remove complete 0
  # The validator itself: faults made in a copy of this report are found.
  if python3 "$fleet_tool" schema-faults "$remove" >"$sandbox/schema-faults.txt"; then
    pass "fleet 1: the schema's validator finds each fault made in a copy of the report"
  else
    fail "fleet 1: the schema's validator misses faults:"
    cat "$sandbox/schema-faults.txt"
  fi
  cp "$sandbox/remover.out" "$sandbox/remove.out"
  echo "   times: removal run $sandbox_seconds s"
  # Targets name no process id and the cached package by its file name,
  # so both lists compare as they are: stage, kind and target.
  python3 "$fleet_tool" actions "$preview" would >"$sandbox/preview-actions.txt"
  python3 "$fleet_tool" actions "$remove" "done" >"$sandbox/remove-done.txt"
  python3 "$fleet_tool" actions "$remove" "done" skipped >"$sandbox/remove-all.txt"
  python3 "$fleet_tool" actions "$remove" skipped >"$sandbox/remove-skipped.txt"
  if [ -s "$sandbox/preview-actions.txt" ] &&
    diff "$sandbox/preview-actions.txt" "$sandbox/remove-done.txt" >"$sandbox/actions.diff"; then
    pass "fleet 1: the removal did all $(wc -l <"$sandbox/remove-done.txt") things the preview listed, no other"
  else
    fail "fleet 1: preview (-) and done actions of the removal (+) differ:"
    cat "$sandbox/actions.diff"
  fi
  # Done, or the one thing the machine holds to be left alone: the cached
  # package outside the Installer's cache, which the preview does not list.
  if [ "$(cat "$sandbox/remove-skipped.txt")" = "3	cached_package	$installer_keep" ] &&
    python3 "$fleet_tool" actions "$remove" >"$sandbox/remove-any.txt" &&
    diff "$sandbox/remove-all.txt" "$sandbox/remove-any.txt" >"$sandbox/not-done.diff"; then
    pass "fleet 1: every action of the removal done, but $installer_keep, left alone"
  else
    fail "fleet 1: actions of the removal neither done nor $installer_keep left alone:"
    grep '^>' "$sandbox/not-done.diff"
    cat "$sandbox/remove-skipped.txt"
  fi

  # 2. The check after the removal, on alex's registry file as Windows
  # writes it back when the run unloads it (Wine does not).
  users_alex_written_back || fail "fleet 2: writing alex's registry file back failed: $(wine_output)"
  check="$sandbox/check-removed.json"
  fleet_run -check -y -report "$(winpath "$check")"
  fleet_expect_run "fleet 2: -check after the removal" 0 "  CLEAN - no trace of ZAM Proxy Manager found."
  fleet_report "fleet 2: -check after the removal" "$check" check clean 0

  # 3. The undo data of the removal.
  t1=$(clock)
  fleet_undo "$remove" "$sandbox/remove.out"
  echo "   times: undo data checked and imported in $(since "$t1") s"

  # 4. A file of the data folder held open by another program. The data
  # folder is made again (the undo data holds no files) and the import put
  # the product's registry back, which the run removes once more.
  t1=$(clock)
  held="$fleet_data\\config\\proxies.json"
  rm -f "$(unixpath "$held")"
  sandbox_hold editor "$held" || fail "fleet 4: the holder did not open $held"
  fleet_run -y -report "$(winpath "$sandbox/held.json")"
  fleet_expect_run "fleet 4: the run with a held file" 1 "  INCOMPLETE - reboot and run this tool again."
  fleet_report "fleet 4: the run with a held file" "$sandbox/held.json" remove incomplete 1
  if grep -q "^  could not delete $(printf '%s' "$fleet_data" | sed 's/[\\.]/\\&/g'): ." "$sandbox/remover.out"; then
    pass "fleet 4: the console says it could not delete $fleet_data"
  else
    fail "fleet 4: no \"could not delete $fleet_data: ...\" line"
  fi
  python3 "$fleet_tool" actions "$sandbox/held.json" failed >"$sandbox/held-failed.txt"
  if grep -qxF "4	folder	$fleet_data" "$sandbox/held-failed.txt" &&
    python3 -c 'import json, sys
a = [a for a in json.load(open(sys.argv[1]))["actions"] if a["target"] == sys.argv[2]]
sys.exit(not (len(a) == 1 and a[0]["outcome"] == "failed" and a[0]["error"].strip()))' "$sandbox/held.json" "$fleet_data"; then
    pass "fleet 4: the report has the data folder failed, with the error: $(python3 -c 'import json, sys
print([a["error"] for a in json.load(open(sys.argv[1]))["actions"] if a["target"] == sys.argv[2]][0])' \
      "$sandbox/held.json" "$fleet_data")"
  else
    fail "fleet 4: the data folder is not one failed action with an error; failed actions:"
    cat "$sandbox/held-failed.txt"
  fi
  # What undo.reg put back is found and removed again, as in the first run.
  python3 "$fleet_tool" actions "$sandbox/held.json" "done" >"$sandbox/held-done.txt"
  grep -E '	(registry_key|registry_value|service)	' "$sandbox/remove-done.txt" >"$sandbox/remove-registry.txt"
  if [ -s "$sandbox/remove-registry.txt" ] && ! grep -vxF -f "$sandbox/held-done.txt" "$sandbox/remove-registry.txt" \
    >"$sandbox/registry-again.txt"; then
    pass "fleet 4: the $(wc -l <"$sandbox/remove-registry.txt") registry traces undo.reg put back were" \
      "removed again"
  else
    fail "fleet 4: registry traces of the first removal not removed again:"
    cat "$sandbox/registry-again.txt"
  fi
  wine taskkill /f /im editor.exe
  echo "   times: run with the held file $sandbox_seconds s, all of it $(since "$t1") s"
  sandbox_close
  echo "   times: fleet 1-4 in all $(since "$t0") s"
}

# fleet_undo REPORT CONSOLE: the undo data of the removal that wrote REPORT
# and printed CONSOLE, taken on the machine as that removal left it: the
# folder both name, its three files, and undo.reg imported by reg import.
fleet_undo() {
  local undo dir stamp h
  undo=$(fleet_field "$1" undo)
  dir=$(unixpath "$undo")
  # The folder is named by the run's start in UTC, like the report's.
  stamp=$(fleet_field "$1" started | tr -d ':-')
  if [ "$undo" = "C:\\ProgramData\\ZAM Proxy Manager Removal\\$stamp" ] && [ -d "$dir" ] &&
    [ "$(grep -cxF "  Undo data: $undo" "$2")" = 2 ]; then
    pass "fleet 3: the console (at the start and in the summary) and the report name the undo folder $undo"
  else
    fail "fleet 3: undo folder: report $undo, run started $stamp; the console says:"
    grep 'Undo data' "$2"
    return
  fi
  if python3 "$fleet_tool" undo "$dir" "$1" "$sandbox/snap-check-files.txt" >"$sandbox/undo-problems.txt"; then
    pass "fleet 3: undo.reg (UTF-16LE, reg's header), restore.ps1 (its lists as the report's actions) and" \
      "deleted-files.txt (every file and folder deleted) are there"
  else
    fail "fleet 3: the undo files:"
    cat "$sandbox/undo-problems.txt"
  fi

  # The keys and values the run deleted, as exported before the removal,
  # after it, and after the import.
  python3 "$fleet_tool" keys "$1" "$sandbox/keys-before.txt" "$sandbox"/snap-check-HK*.reg \
    >"$sandbox/keys-before.count"
  fleet_snapshot removed registry
  python3 "$fleet_tool" keys "$1" "$sandbox/keys-removed.txt" "$sandbox"/snap-removed-HK*.reg \
    >"$sandbox/keys-removed.count"
  if [ "$(tail -n 1 "$sandbox/keys-removed.count")" = "0 key(s), 0 value(s)" ] &&
    ! grep -q '^0 key' "$sandbox/keys-before.count"; then
    pass "fleet 3: the removal deleted the $(tail -n 1 "$sandbox/keys-before.count") it acted on"
  else
    fail "fleet 3: before the removal $(cat "$sandbox/keys-before.count"), after it $(cat "$sandbox/keys-removed.count")"
  fi
  fleet_expect_msi_state "fleet 3: after the removal" "$fleet_unknown"

  if wine reg import "$undo\\undo.reg"; then
    pass "fleet 3: reg import undo.reg"
  else
    fail "fleet 3: reg import undo.reg: $(wine_output)"
  fi
  fleet_snapshot imported registry
  python3 "$fleet_tool" keys "$1" "$sandbox/keys-imported.txt" "$sandbox"/snap-imported-HK*.reg \
    >"$sandbox/keys-imported.count"
  grep '^not exported' "$sandbox/keys-before.count" | sed 's/^/   (not compared, under HKEY_USERS) /'
  if diff "$sandbox/keys-before.txt" "$sandbox/keys-imported.txt" >"$sandbox/keys.diff"; then
    pass "fleet 3: the import brought back the $(tail -n 1 "$sandbox/keys-before.count") as they were, value" \
      "types included"
  else
    fail "fleet 3: deleted keys and values before the removal (-) and after the import (+):"
    head -n 40 "$sandbox/keys.diff"
  fi
  # And nothing else is different: the whole hives are as before the
  # removal, but for the Path value (restore.ps1's part, not undo.reg's).
  for h in HKLM HKCU HKCR; do
    if python3 "$fleet_tool" hives "$sandbox/snap-check-$h.reg" "$sandbox/snap-imported-$h.reg" \
      "$fleet_path_value" >"$sandbox/hive-$h.diff"; then
      pass "fleet 3: $h after the import as before the removal (the Path value aside)"
    else
      fail "fleet 3: $h before the removal and after the import:"
      head -n 20 "$sandbox/hive-$h.diff"
    fi
  done
  fleet_expect_msi_state "fleet 3: after the import" "$fleet_installed"
}

# --- 5: every child program hangs ---------------------------------------------

# Machine "fleet-hang", installed; the short-limit build runs on it in the
# background with every child a double that hangs after starting a
# grandchild that holds its standard handles. fleet_hang_finish checks it.
fleet_hang_start() {
  local name
  fleet_hang=""
  echo "== fleet 5. Every child program hangs (machine set up; the run goes on in the background)"
  fleet_hang_t0=$(clock)
  if [ -z "${ZAM_REMOVER_QUICK_EXE:-}" ]; then
    fail "fleet 5: ZAM_REMOVER_QUICK_EXE (the short-limit build) is not set"
    return
  fi
  install_machine fleet-hang || return
  fleet_hang=$sandbox
  mkdir -p "$sandbox/hang"
  for name in $fleet_children; do cp "$SANDBOX_DOUBLE_DIR/powershell.exe" "$sandbox/hang/$name.exe"; done
  (
    export WINEPATH="$(winpath "$sandbox/hang");$WINEPATH" ZAM_PS_DOUBLE_HANG=1 \
      ZAM_PS_DOUBLE_LOG="$(winpath "$sandbox/hang-calls.log")" \
      ZAM_PS_DOUBLE_GRANDCHILD="$(winpath "$sandbox/hang-grandchildren.txt")"
    SANDBOX_EXE=$ZAM_REMOVER_QUICK_EXE
    SANDBOX_TIMEOUT=400
    # Traces left that no restart removes: msiexec's failure.
    RUN=run_whole_status
    fleet_run -y -msi-exit-codes -report "$(winpath "$sandbox/hang.json")"
    echo "$sandbox_status $sandbox_seconds $fleet_from $fleet_to" >"$sandbox/hang-run.txt"
  ) >"$sandbox/hang-job.out" 2>&1 </dev/null &
  fleet_hang_job=$!
  # Should run.sh end before fleet_hang_finish, this machine's server (and
  # the hung run with it) goes too, unless the machine was made anew by then
  # (another run of run.sh); fleet_hang_finish ends this watchdog itself.
  # Nothing here holds run.sh's output open.
  fleet_token="$$ $(date +%s.%N)"
  printf '%s\n' "$fleet_token" >"$WINEPREFIX/fleet-token"
  (
    trap '' INT TERM
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    [ "$(cat "$WINEPREFIX/fleet-token" 2>/dev/null)" = "$fleet_token" ] && "$wineserver" -k
  ) >/dev/null 2>&1 </dev/null &
  fleet_watchdog=$!
  echo "   machine ready and run started in $(since "$fleet_hang_t0") s"
  fleet_second_run
}

# A second run while the hung one goes on (it holds the lock once its log
# is there): with msiexec's codes it ends 1618, as msiexec does when another
# installation is in progress, and writes neither log nor report. Its own
# files, since the hung run's output goes to remover.out; its whole status
# as run_whole_status takes it.
fleet_second_run() {
  local tries=0 status log
  while [ ! -f "$sandbox_log" ] && [ "$tries" -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  log="$sandbox/second.log"
  printf '@"%s" %%*\r\n@>"%s" echo %%ERRORLEVEL%%\r\n' "$(winpath "$SANDBOX_EXE")" \
    "$(winpath "$sandbox/second-status.txt")" >"$sandbox/second.bat"
  (cd "$sandbox/work" && timeout -k 10 120 "$wine64" cmd /c "$(winpath "$sandbox/second.bat")" -y -msi-exit-codes \
    -log "$(winpath "$log")" -report "$(winpath "$sandbox/second.json")" >"$sandbox/second.out" \
    2>"$sandbox/second.err" </dev/null)
  status=$(tr -d '\r ' <"$sandbox/second-status.txt" 2>/dev/null)
  if [ -f "$sandbox_log" ] && [ "$status" = 1618 ] && [ ! -e "$log" ] && [ ! -e "$sandbox/second.json" ] &&
    grep -qxF "Another run of the remover is in progress; this one ends without changing anything." \
      "$sandbox/second.out"; then
    pass "fleet 5: a second run during the first, with -msi-exit-codes, ends 1618 and writes no log or report"
  else
    fail "fleet 5: the second run during the first ended ${status:-?} (1618 expected; first run's log there:" \
      "$([ -f "$sandbox_log" ] && echo yes || echo no)); output:"
    cat "$sandbox/second.out" "$sandbox/second.err"
  fi
}

# Closes machine "fleet-hang" and ends its watchdog.
fleet_hang_close() {
  sandbox_close
  kill -KILL "$fleet_watchdog" 2>/dev/null
}

fleet_hang_finish() {
  local status seconds budget left lines t1 name
  [ -n "$fleet_hang" ] || return
  echo "== fleet 5. Every child program hangs (the run's results)"
  wait "$fleet_hang_job"
  sandbox_use "$fleet_hang"
  read -r status seconds fleet_from fleet_to <"$sandbox/hang-run.txt" || {
    fail "fleet 5: the run did not finish:"
    cat "$sandbox/hang-job.out"
    fleet_hang_close
    return
  }
  sandbox_status=$status
  sandbox_seconds=$seconds
  fleet_expect_run "fleet 5: the run where every child hangs" 1603 "  INCOMPLETE - reboot and run this tool again."
  fleet_report "fleet 5: the run where every child hangs" "$sandbox/hang.json" remove incomplete 1603

  # Bounded: no longer than the time limits of the children it started (as
  # the doubles recorded them), its own pauses and a margin.
  python3 "$fleet_tool" calls "$sandbox/hang-calls.log" >"$sandbox/hang-calls.txt"
  budget=$(sed -n 's/^budget //p' "$sandbox/hang-calls.txt")
  if [ -n "$budget" ] && awk "BEGIN { exit !($seconds <= $budget + 30) }"; then
    pass "fleet 5: ended after $seconds s; its children's time limits add up to $budget s"
  else
    fail "fleet 5: ended after $seconds s; its children's time limits add up to ${budget:-?} s"
  fi
  for name in $fleet_children; do
    grep -q "^$name.exe " "$sandbox/hang-calls.txt" || fail "fleet 5: $name.exe was never started (calls: $(
      grep -v '^budget' "$sandbox/hang-calls.txt" | tr '\n' ' '))"
  done
  grep -v '^budget' "$sandbox/hang-calls.txt" | sed 's/^/   started: /'

  # The reasons, on the console and in the log alike.
  grep -E 'timed out after [0-9]+ s' "$sandbox/remover.out" | sed 's/^  //' >"$sandbox/timed-out.txt"
  lines=$(wc -l <"$sandbox/timed-out.txt")
  sed 's/^\[[0-9:]*\] //' "$sandbox_log" >"$sandbox/log-messages.txt"
  # Every kind of child the run waited for is named with its time-out.
  if grep -q '^  *sc\.exe .*: timed out after ' "$sandbox/timed-out.txt" &&
    grep -q '^  *takeown\.exe: timed out after ' "$sandbox/timed-out.txt" &&
    grep -q '^  *icacls\.exe: timed out after ' "$sandbox/timed-out.txt" &&
    grep -q '^  *attrib\.exe: timed out after ' "$sandbox/timed-out.txt" &&
    grep -q '^netsh failed for .*: timed out after ' "$sandbox/timed-out.txt" &&
    grep -q '^\[FAIL\] .*(could not check: timed out after ' "$sandbox/timed-out.txt" &&
    ! grep -vxF -f "$sandbox/log-messages.txt" "$sandbox/timed-out.txt" >/dev/null; then
    pass "fleet 5: $lines \"timed out after N s\" lines (sc, takeown, icacls, attrib, netsh and the checks" \
      "among them), each in the log too"
  else
    fail "fleet 5: time-outs on the console (sc, takeown, icacls, attrib, netsh and a check's expected)," \
      "each in the log:"
    cat "$sandbox/timed-out.txt"
  fi

  # Every double ended, the grandchildren they started too.
  left=$(fleet_processes | grep -F " $(winpath "$sandbox/hang")\\")
  if [ -s "$sandbox/hang-grandchildren.txt" ] && [ -z "$left" ]; then
    pass "fleet 5: no double left running, nor any of the $(wc -l <"$sandbox/hang-grandchildren.txt")" \
      "grandchildren they started"
  else
    fail "fleet 5: left running: ${left:-none}; grandchildren started: $(wc -l <"$sandbox/hang-grandchildren.txt" 2>/dev/null)"
  fi

  # A double that ends at once but leaves a grandchild holding the output
  # pipe: the run goes on without waiting for it (a wait would last the
  # whole time limit, 60 s with this build, for each query), and finishes
  # what the hung run left.
  t1=$(clock)
  ZAM_PS_DOUBLE_GRANDCHILD="$(winpath "$sandbox/grandchildren.txt")"
  export ZAM_PS_DOUBLE_GRANDCHILD
  fleet_run -y -report "$(winpath "$sandbox/grandchild.json")"
  unset ZAM_PS_DOUBLE_GRANDCHILD
  fleet_expect_run "fleet 5: the run whose PowerShell leaves a grandchild" 0 \
    "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall."
  fleet_report "fleet 5: the run whose PowerShell leaves a grandchild" "$sandbox/grandchild.json" remove complete 0
  # No grandchild still runs: each call's job, closed as the call returned,
  # ended the grandchild that held the pipe.
  left=$(fleet_processes | grep -cF " $(winpath "$SANDBOX_DOUBLE_DIR")\\powershell.exe")
  if awk "BEGIN { exit !($sandbox_seconds < 60) }" && [ -s "$sandbox/grandchildren.txt" ] && [ "$left" -eq 0 ] &&
    ! grep -q 'timed out' "$sandbox/remover.out"; then
    pass "fleet 5: ended after $sandbox_seconds s, no time-out; the $(wc -l <"$sandbox/grandchildren.txt")" \
      "grandchildren that held the pipes ended with their calls"
  else
    fail "fleet 5: ended after $sandbox_seconds s (under 60 s expected); grandchildren started:" \
      "$(wc -l <"$sandbox/grandchildren.txt" 2>/dev/null), still running: $left"
    grep 'timed out' "$sandbox/remover.out"
  fi
  fleet_hang_close
  echo "   times: hung run $seconds s, run with grandchildren $sandbox_seconds s, scenario 5 in all" \
    "$(since "$fleet_hang_t0") s"
}
