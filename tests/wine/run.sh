#!/bin/sh
# Runs one Windows program under Wine in the build's throwaway prefix, or
# starts (--start) / stops (--stop) the prefix's persistent wineserver.
#
# Wine's output goes to a file first: background Wine processes (services,
# explorer) inherit the standard handles, and a pipe they hold would keep
# ctest waiting long after the program ended.
set -u
: "${WINEPREFIX:?}" "${ZAM_WINE64:?}" "${ZAM_WINESERVER:?}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" 

case "${1:-}" in
--start)
  mkdir -p "$WINEPREFIX"
  "$ZAM_WINESERVER" -k >/dev/null 2>&1
  "$ZAM_WINESERVER" -p >/dev/null 2>&1
  log="$WINEPREFIX/../wineboot.log"
  "$ZAM_WINE64" wineboot >"$log" 2>&1 </dev/null
  rc=$?
  # Wine links the user's Desktop, Documents and the like to the home
  # folder: real folders instead, so that no test's deletion can reach
  # outside the prefix.
  for link in "$WINEPREFIX/drive_c/users/$(id -un)"/*; do
    if [ -L "$link" ]; then
      rm "$link" && mkdir "$link"
    fi
  done
  exit $rc ;;
--stop)
  "$ZAM_WINESERVER" -k >/dev/null 2>&1
  exit 0 ;;
esac

out=$(mktemp)
"$ZAM_WINE64" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
