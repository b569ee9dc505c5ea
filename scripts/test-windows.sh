#!/usr/bin/env bash
# Cross-builds the Windows host (scripts/build-windows.sh) and runs its tests under Wine: the
# Windows test program (the shared unit tests and the Win32 layer's own, one process), then the
# tests that drive quorvia-bridge (its command-line test and the page in Chromium), against
# quorvia-bridge.exe, and last tests/windows/: the player quorvia.exe and its installer, the
# stand-in WebView2 runtime's engine, and the player's journeys on that stand-in against the dev
# backend (journeys.test.mjs). Headless, in a Wine session of its own (scripts/wine-session.sh).
# Part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build-windows.sh

echo "== Wine prefix"
source scripts/wine-session.sh

echo "== Windows unit tests (Wine)"
ctest --test-dir build-windows --output-on-failure

echo "== quorvia-bridge.exe (Wine)"
QUORVIA_BRIDGE="$PWD/build-windows/quorvia-bridge.exe" QUORVIA_BRIDGE_LAUNCHER="$PWD/scripts/wine-run.sh" \
  node --test --test-concurrency=1 tests/host/bridge-cli.test.mjs tests/browser/

echo "== quorvia.exe, its installer and its journeys on the stand-in WebView2 runtime (Wine)"
node --test --test-concurrency=1 tests/windows/
