#!/usr/bin/env bash
# Runs every test: formatting and type checks, host unit tests (with the bounded fuzz run),
# page and dev backend unit tests, the page in Chromium, and the real program under Xvfb; then
# the Windows host, cross-built with mingw-w64 while the Linux tests run, under Wine
# (scripts/test-windows.sh). Each test starts the servers it needs (dev backend, Xvfb) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

cmake -S . -B build-test -G Ninja -DQUORVIA_BUILD_TESTS=ON -DQUORVIA_AUTOMATION=ON >/dev/null
cmake --build build-test
# The Debian package as it ships (no tests, no automation); the real-program tests install it.
scripts/build-deb.sh >/dev/null

# The Windows cross-build runs meanwhile, at the lowest priority: the Linux tests spend much of
# their time waiting (timers, playback), and get the cores back whenever they need them.
windows_log=$(mktemp /tmp/quorvia-windows-build-XXXXXX)
# A group of its own, so that a run that stops early ends the whole build with it.
setsid nice -n 19 scripts/build-windows.sh >"$windows_log" 2>&1 &
windows_build=$!
trap 'kill -- -$windows_build 2>/dev/null || true; rm -f "$windows_log"' EXIT

echo "== formatting and types"
git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' | xargs clang-format --dry-run -Werror
npm run --silent format:check
npm run --silent typecheck

echo "== host unit tests"
ctest --test-dir build-test --output-on-failure -j2

echo "== page and dev backend unit tests"
npx vitest run

echo "== the page in Chromium against the dev backend"
QUORVIA_BUILD_DIR="$PWD/build-test" node --test --test-concurrency=1 tests/browser/

echo "== the real program"
QUORVIA_BUILD_DIR="$PWD/build-test" node --test --test-concurrency=1 tests/host/

echo "== the Windows host under Wine"
windows_status=0
wait "$windows_build" || windows_status=$?
cat "$windows_log"
[ "$windows_status" -eq 0 ] || { echo "the Windows build failed ($windows_status)" >&2; exit 1; }
scripts/test-windows.sh
