#!/usr/bin/env bash
# Runs a Windows program of the tests under Wine, inside the session scripts/test-windows.sh sets
# up (WINEPREFIX and the rest in the environment). A test that gives its program a home of its
# own names its data folder in XDG_DATA_HOME, as for the Linux build; the Windows program's
# roaming application-data folder is pointed there first, so each home keeps stores of its own.
#   scripts/wine-run.sh <program.exe> [arguments]
set -euo pipefail
if [ -n "${XDG_DATA_HOME:-}" ]; then
  data=$(realpath -m "$XDG_DATA_HOME")
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v AppData /t REG_EXPAND_SZ /d "Z:${data//\//\\}" /f >/dev/null
fi
exec wine "$@"
