#!/usr/bin/env bash
# Cross-builds the Windows host (scripts/build-windows.sh) and runs its tests under Wine: the
# Windows test program (the shared unit tests and the Win32 layer's own, one process), then the
# tests that drive quorvia-bridge (its command-line test and the page in Chromium), against
# quorvia-bridge.exe, and last tests/windows/: the player quorvia.exe and its installer, the
# stand-in WebView2 runtime's engine, and the player's journeys on that stand-in against the dev
# backend (journeys.test.mjs). Headless: a private Wine prefix made for this run and removed
# afterwards, its wineserver kept running meanwhile (each program then starts in a fraction of a
# second), and an Xvfb of its own for windows and keyboard hooks. Part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build-windows.sh

session=$(mktemp -d /tmp/quorvia-wine-XXXXXX)
export WINEPREFIX=$session/prefix WINEARCH=win64 WINEDEBUG=-all LC_ALL=C.UTF-8
# No .NET and no Gecko: the tests need neither, and their installers would be asked for.
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT

# Xvfb takes a free display number itself and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$session/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$session/display")"

echo "== Wine prefix"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# A crashing program must end, not wait for someone to close Wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null

echo "== Windows unit tests (Wine)"
ctest --test-dir build-windows --output-on-failure

echo "== quorvia-bridge.exe (Wine)"
QUORVIA_BRIDGE="$PWD/build-windows/quorvia-bridge.exe" QUORVIA_BRIDGE_LAUNCHER="$PWD/scripts/wine-run.sh" \
  node --test --test-concurrency=1 tests/host/bridge-cli.test.mjs tests/browser/

echo "== quorvia.exe, its installer and its journeys on the stand-in WebView2 runtime (Wine)"
node --test --test-concurrency=1 tests/windows/
