# Sourced by tools/main-job.sh and tests/e2e/run.sh. A sandbox is a fresh
# Wine prefix with a wineserver of its own, holding a simulated installation
# of ZAM Proxy Manager beside other vendors' things that must survive
# (decoys); the remover runs in it as an administrator would.
#
# Each file of tools/sandbox/ covers one kind of trace. It defines functions
# and adds their names to
#   SANDBOX_INSTALL  puts its traces and decoys in place (before the run);
#   SANDBOX_TRACES   prints one line per trace or decoy, fields separated by
#                    tabs: role (product or decoy), kind, target, detail
#                    (see sandbox_state for the kinds);
#   SANDBOX_SHOW     shows with reg.exe queries and folder listings what is
#                    there (after the run).
#
# Set before sourcing:
#   root                the repository
#   SANDBOX_EXE         ZAMProxyManagerRemover.exe
#   SANDBOX_DOUBLE_DIR  folder of the PowerShell double (powershell.exe)
#   SANDBOX_CHILD       test_child.exe: the programs of the product and of
#                       the decoys, which only sleep
#   SANDBOX_MSI         the product's package (tests/fixtures/zam.wxs)
#   SANDBOX_HIVE_TOOL   hive_tool.exe: saves, loads and unloads users'
#                       registry files (Wine's reg.exe cannot)
# and optionally ZAM_WINE64 and ZAM_WINESERVER.

wine64=${ZAM_WINE64:-/usr/lib/wine/wine64}
wineserver=${ZAM_WINESERVER:-wineserver}
sandbox_user=$(id -un)

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# The unix path of a C:\ or Z:\ path of the sandbox.
unixpath() {
  case "$1" in
  [Cc]:*) printf '%s/drive_c%s' "$WINEPREFIX" "$(printf '%s' "${1#??}" | tr '\\' /)" ;;
  [Zz]:*) printf '%s' "${1#??}" | tr '\\' / ;;
  *) return 1 ;;
  esac
}

# Wine commands write to files, never pipes: background Wine processes keep
# a pipe open long after the command ended.
wine() { "$wine64" "$@" >"$sandbox/wine.out" 2>&1 </dev/null; }

# Text of the last `wine` command, without CR and NUL.
wine_output() { tr -d '\r\0' <"$sandbox/wine.out"; }

SANDBOX_INSTALL=""
SANDBOX_TRACES=""
SANDBOX_SHOW=""
# The package first: it makes the install folder the others fill.
for part in installer procsvc files programs users converge; do
  . "$root/tools/sandbox/$part.sh"
done

# Points the environment at the sandbox in folder $1 (made absolute).
sandbox_use() {
  mkdir -p "$1"
  sandbox=$(cd "$1" && pwd)
  export WINEPREFIX="$sandbox/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # No PowerShell under Wine: our stand-in carries out the scripts the
  # remover sends, against the sandbox's registry, files and small stores;
  # a copy of it as netsh.exe (in bin, programs.sh) deletes firewall rules
  # from its store, which Wine's netsh cannot. WINEPATH goes before
  # Windows' own folders on the PATH.
  export WINEPATH="$(winpath "$SANDBOX_DOUBLE_DIR");$(winpath "$sandbox/bin")"
  # Every call of the stand-in and its copies, in the order made.
  export ZAM_PS_DOUBLE_LOG="$(winpath "$sandbox/double-calls.log")"
  sandbox_log="$WINEPREFIX/drive_c/users/$sandbox_user/Temp/ZAM_Proxy_Manager_force_uninstall.log"
}

# Makes a fresh sandbox in folder $1 and boots its prefix. The caller ends it
# with sandbox_close, also on failure (trap).
sandbox_create() {
  local link
  sandbox_use "$1"
  "$wineserver" -k >/dev/null 2>&1 && "$wineserver" -w
  # Only an empty folder or an earlier sandbox is cleared.
  if [ -n "$(ls -A "$sandbox")" ] && [ ! -d "$sandbox/prefix" ]; then
    echo "sandbox: $sandbox is neither empty nor a sandbox" >&2
    return 1
  fi
  rm -rf "$sandbox"
  mkdir -p "$WINEPREFIX"
  # The server outlives this command: its output goes to a file, never to
  # whatever pipe reads ours.
  "$wineserver" -p >"$sandbox/wineserver.out" 2>&1 </dev/null || return 1
  # Plain wineboot: -i would start a second service manager.
  wine wineboot || return 1
  # Wine links the user's Desktop, Documents and the like to the home
  # folder; the sandbox gets folders of its own, so that no deletion in it
  # can reach outside the prefix.
  for link in "$WINEPREFIX/drive_c/users/$sandbox_user"/*; do
    if [ -L "$link" ]; then
      rm "$link" && mkdir "$link"
    fi
  done
}

# Ends every Wine process of the sandbox and its wineserver.
sandbox_close() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  return 0
}

sandbox_install() {
  local step
  for step in $SANDBOX_INSTALL; do
    "$step" || { echo "sandbox: $step failed" >&2; return 1; }
  done
}

# Runs the remover with the arguments given and standard input at its end;
# console output in $sandbox/remover.out and .err, exit status in
# sandbox_status, the run's wall time in seconds in sandbox_seconds.
# Its working folder is $sandbox/work, and "tools", a folder below it, is
# the first entry of its PATH, as a careless administrator's may be
# (programs.sh plants a program there that must never run).
sandbox_run() {
  local started
  mkdir -p "$sandbox/work"
  started=$(date +%s.%N)
  (cd "$sandbox/work" && WINEPATH="tools;$WINEPATH" timeout -k 10 "${SANDBOX_TIMEOUT:-600}" "$wine64" \
    "$SANDBOX_EXE" "$@" >"$sandbox/remover.out" 2>"$sandbox/remover.err" </dev/null)
  sandbox_status=$?
  sandbox_seconds=$(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $started }")
}

# Starts C:\Tools\$1.exe, another vendor's program (a copy of the test
# child), holding the file $2 (a C:\ path) open until it is ended. The
# holder creates the file with the handle it keeps: once the file is there,
# it is held. Status 1 when it is not there within 10 s.
sandbox_hold() {
  local tries=0
  mkdir -p "$WINEPREFIX/drive_c/Tools" "$(dirname "$(unixpath "$2")")" &&
    cp "$SANDBOX_CHILD" "$WINEPREFIX/drive_c/Tools/$1.exe" || return 1
  wine start /b "C:\\Tools\\$1.exe" --hold "$2" --sleep forever
  while [ ! -e "$(unixpath "$2")" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -e "$(unixpath "$2")" ]
}

# One line per trace and decoy: whether it is there ("present" or "gone"),
# its role, kind and what it is. The kinds:
#   key      a registry key (target: its path)
#   value    a value (target: the key, detail: the value's name)
#   service  a service registration, by name
#   file     a file or folder, C:\ or Z:\ path
#   process  a running process of the sandbox, by the path it was started by
#   path     an entry of the machine-wide Path (exact, any position)
#   defender a Defender exclusion path in the PowerShell double's store
#   task     a scheduled task (target: folder and name) in that store
#   firewall a firewall rule in that store (target: its program)
#   planted  a program the remover must never start (target: its path),
#            a copy of the PowerShell double: present while it is there
#            and the double's call log holds no call of it
sandbox_state() {
  local list batch store n role kind target detail there state p step
  list="$sandbox/traces.tsv"
  for step in $SANDBOX_TRACES; do "$step"; done >"$list.all"
  # The product's traces first, then the decoys, each in the pieces' order.
  { grep '^product' "$list.all"; grep '^decoy' "$list.all"; } >"$list"

  # Keys, values and services: one batch file, one Wine start.
  batch="$sandbox/probe.bat"
  printf '@echo off\r\n' >"$batch"
  n=0
  while IFS='	' read -r role kind target detail; do
    n=$((n + 1))
    case "$kind" in
    key) printf 'reg query "%s"' "$target" ;;
    value) printf 'reg query "%s" /v "%s"' "$target" "$detail" ;;
    service) printf 'reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s"' "$target" ;;
    *) continue ;;
    esac >>"$batch"
    printf ' >nul 2>&1\r\nif errorlevel 1 (echo %s gone) else (echo %s present)\r\n' $n $n >>"$batch"
  done <"$list"
  wine cmd /c "$(winpath "$batch")"
  wine_output >"$sandbox/probe.out"

  wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path
  wine_output | sed -n 's/^ *Path *REG_[A-Z_]* *//p' | tr ';' '\n' >"$sandbox/path.txt"

  sandbox_processes >"$sandbox/processes.txt"

  store="$WINEPREFIX/drive_c/zam-powershell-double"
  n=0
  while IFS='	' read -r role kind target detail; do
    n=$((n + 1))
    there=false
    case "$kind" in
    key | value | service) grep -qxF "$n present" "$sandbox/probe.out" && there=true ;;
    file) p=$(unixpath "$target") && { [ -e "$p" ] || [ -L "$p" ]; } && there=true ;;
    process) grep -qxF "$target" "$sandbox/processes.txt" && there=true ;;
    path) grep -qxF "$target" "$sandbox/path.txt" && there=true ;;
    defender) tr -d '\r' <"$store/defender-exclusions.txt" 2>/dev/null | grep -qxF "$target" && there=true ;;
    task)
      tr -d '\r' <"$store/scheduled-tasks.txt" 2>/dev/null | cut -f 1,2 | tr -d '\t' | grep -qxF "$target" \
        && there=true ;;
    firewall) tr -d '\r' <"$store/firewall-rules.txt" 2>/dev/null | cut -f 2 | grep -qxF "$target" && there=true ;;
    planted)
      p=$(unixpath "$target") && [ -f "$p" ] && [ "$(double_calls_of "$target")" = 0 ] && there=true ;;
    esac
    state=gone
    $there && state=present
    printf '  %-7s  %-7s  %-8s  %s%s\n' "$state" "$role" "$kind" "$target" "${detail:+  [$detail]}"
  done <"$list"
}

# The running programs of the sandbox, then a transcript of the commands
# the pieces name (lines starting with # are headings), run in one batch.
sandbox_show() {
  local batch step line procs
  echo "# Running programs (Wine's own left out)"
  procs=$(sandbox_processes | grep -v -i '^C:\\windows\\')
  if [ -n "$procs" ]; then printf '%s\n' "$procs" | sed 's/^/  /'; else echo "  (none)"; fi
  batch="$sandbox/show.bat"
  printf '@echo off\r\n' >"$batch"
  for step in $SANDBOX_SHOW; do "$step"; done | while IFS= read -r line; do
    case "$line" in
    "#"*) printf 'echo.\r\necho %s\r\n' "$(batch_text "$line")" ;;
    *) printf 'echo.\r\necho ^> %s\r\n%s 2>&1\r\n' "$(batch_text "$line")" "$line" ;;
    esac
  done >>"$batch"
  wine cmd /c "$(winpath "$batch")"
  wine_output | sed '/^[>#] /!s/^./  &/'
}

# How many calls of the PowerShell double's log were made to the program at
# the Windows path $1 (by its file name, letter case aside: the log gives
# argv[0] as the caller wrote it). The log's fields carry their length in
# bytes, as scripts span lines.
double_calls_of() {
  [ -f "$sandbox/double-calls.log" ] || { echo 0; return; }
  LC_ALL=C awk -v name="$(printf '%s' "${1##*\\}" | tr 'A-Z' 'a-z')" '
    # Skips n bytes of a field and the line feed after them.
    function skip(n,    line) {
      for (n += 1; n > 0; n -= length(line) + 1) if ((getline line) <= 0) exit
    }
    /^call / { first = 1; next }
    /^cmdline / { skip(substr($0, 9) + 0); next }
    /^arg / {
      n = substr($0, 5) + 0
      if (!first) { skip(n); next }
      first = 0
      # argv[0]: a path, on one line
      if ((getline argv0) <= 0) exit
      if (n > length(argv0)) skip(n - length(argv0) - 1)
      sub(/.*[\\\/]/, "", argv0)
      if (tolower(argv0) == name) calls++
    }
    END { print calls + 0 }' "$sandbox/double-calls.log"
}

# A text as echo prints it in a batch file.
batch_text() { printf '%s' "$1" | sed 's/[&<>|^]/^&/g; s/%/%%/g'; }

# The path each running Windows process of the sandbox was started by: Wine
# shows it as the unix argv[0]. Unix programs with the sandbox's environment
# (this script's own pipes) are left out. With "pid", each line begins with
# the process's Unix pid.
sandbox_processes() {
  local proc exe
  for proc in /proc/[0-9]*; do
    # Kernel threads and other users' processes cannot be read: passed over.
    if { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      exe=$({ tr '\0' '\n' <"$proc/cmdline"; } 2>/dev/null | head -n 1)
      case "$exe" in
      [A-Za-z]:\\*)
        if [ "${1:-}" = pid ]; then printf '%s %s\n' "${proc#/proc/}" "$exe"; else printf '%s\n' "$exe"; fi
        ;;
      esac
    fi
  done
}
