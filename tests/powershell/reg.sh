#!/bin/sh
# reg.exe for restore.ps1 under PowerShell 7 on Linux: records each call in
# $ZAM_REG_LOG and hands it to Wine's reg.exe in the test's prefix, a file
# named by a Linux path given as Wine names it (Z:\...).
printf '%s\n' "$*" >>"$ZAM_REG_LOG"
command=$1
shift
case "$command" in
import) set -- "Z:$(printf '%s' "$1" | tr / '\\')" ;;
esac
out=$(mktemp)
WINEDEBUG=-all "$ZAM_WINE64" reg.exe "$command" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
