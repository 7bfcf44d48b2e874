#!/usr/bin/env bash
# Runs a cross-built Windows test program under Wine in a throw-away prefix, after putting the
# serial device map it expects into the registry, and stops the Wine server it started.
# Usage: run_under_wine.sh <wine> <wineserver> <program.exe>
set -euo pipefail
wine=$1
wineserver=$2
program=$3

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/hv-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and asking for them costs time.
export WINEDLLOVERRIDES="mscoree=;mshtml="

stop() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap stop EXIT

# HKLM\HARDWARE is rebuilt whenever a Wine server starts, so one persistent server holds the
# prefix from start-up through the values added below to the test run.
"$wineserver" -p
started=$(date +%s)
"$wine" wineboot -i >/dev/null 2>&1
echo "wine prefix ready in $(($(date +%s) - started)) s"

key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
# Start from a key without values: Wine lists the host's own serial devices there. (The key
# itself stays: a volatile parent takes no new persistent subkey.)
"$wine" reg delete "$key" /va /f >/dev/null
add() { "$wine" reg add "$key" /v "$1" /t "$2" /d "$3" /f >/dev/null || { echo "reg add $1 failed" >&2; return 1; }; }
add '\Device\Serial0' REG_SZ COM1
add '\Device\USBSER000' REG_SZ COM10
add '\Device\BthModem0' REG_SZ COM5
add '\Device\VCP0' REG_SZ ''
add '\Device\Serial1' REG_DWORD 3
add '\Device\Serial2' REG_MULTI_SZ 'COM8'

"$wine" "$program"
