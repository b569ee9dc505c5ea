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

# The Debian package as it ships (no tests, no automation; the real-program tests install it) and
# the Windows cross-build are built meanwhile, at the lowest priority: the Linux tests spend much
# of their time waiting (timers, playback), and get the cores back whenever they need them.
# Each runs in a group of its own, so that a run that stops early ends the builds with it.
declare -A build_pids build_logs
start_build() {
  local name=$1
  shift
  build_logs[$name]=$(mktemp "/tmp/quorvia-$name-build-XXXXXX")
  setsid nice -n 19 "$@" >"${build_logs[$name]}" 2>&1 &
  build_pids[$name]=$!
}
finish_build() {
  local name=$1 status=0
  wait "${build_pids[$name]}" || status=$?
  cat "${build_logs[$name]}"
  [ "$status" -eq 0 ] || { echo "the $name build failed ($status)" >&2; exit 1; }
}
stop_builds() {
  local pid
  for pid in "${build_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -f "${build_logs[@]}"
}
trap stop_builds EXIT
start_build deb scripts/build-deb.sh
start_build windows scripts/build-windows.sh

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
finish_build deb
QUORVIA_BUILD_DIR="$PWD/build-test" node --test --test-concurrency=1 tests/host/

echo "== the Windows host under Wine"
finish_build windows
scripts/test-windows.sh
