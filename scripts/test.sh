#!/usr/bin/env bash
# Runs every test: formatting and type checks, host unit tests (with the bounded fuzz run),
# page and dev backend unit tests, the page in Chromium, and the real program under Xvfb; and
# the Windows host, cross-built with mingw-w64 while the Linux tests run, under Wine
# (scripts/test-windows.sh) beside the real program's tests. Each test starts the servers it needs
# (dev backend, Xvfb, or Xorg where DPMS is needed) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

cmake -S . -B build-test -G Ninja -DQUORVIA_BUILD_TESTS=ON -DQUORVIA_AUTOMATION=ON >/dev/null
cmake --build build-test

# Work that runs meanwhile, at the lowest priority: the Linux tests spend much of their time
# waiting (timers, playback) and get the cores back whenever they need them. Each job runs in a
# process group of its own, so that a run that stops early ends it; its output follows later.
declare -A job_pids job_logs
start_job() {
  local name=$1
  shift
  job_logs[$name]=$(mktemp "/tmp/quorvia-$name-XXXXXX")
  setsid nice -n 19 "$@" >"${job_logs[$name]}" 2>&1 &
  job_pids[$name]=$!
}
finish_job() {
  local name=$1 status=0
  wait "${job_pids[$name]}" || status=$?
  cat "${job_logs[$name]}"
  [ "$status" -eq 0 ] || { echo "$name failed ($status)" >&2; exit 1; }
}
stop_jobs() {
  local pid
  for pid in "${job_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -f "${job_logs[@]}"
  rm -rf "$windows_go_dir"
}
windows_go_dir=$(mktemp -d /tmp/quorvia-windows-go-XXXXXX)
trap stop_jobs EXIT

# The Debian package as it ships (no tests, no automation; the real-program tests install it).
start_job package-build scripts/build-deb.sh
# The Windows host: cross-built with mingw-w64 now, then tested under Wine beside the Linux
# real-program tests (its dev backend listens on ports of its own), once those have started: the
# checks before them keep the cores busy.
mkfifo "$windows_go_dir/go"
exec {windows_go}<>"$windows_go_dir/go"
start_job windows bash -c 'scripts/build-windows.sh && read -r _ <"$1" &&
  echo "== the Windows host under Wine" && scripts/test-windows.sh' windows "$windows_go_dir/go"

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
finish_job package-build
echo go >&"$windows_go"
QUORVIA_BUILD_DIR="$PWD/build-test" node --test --test-concurrency=1 tests/host/

echo "== the Windows host: cross-build, then under Wine (run beside the real program)"
finish_job windows
