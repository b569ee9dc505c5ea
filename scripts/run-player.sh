#!/usr/bin/env bash
# Builds the player and opens its window. Without a display it starts Xvfb at 1280x720x24 and
# saves a screenshot once the page has had time to paint.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DQUORVIA_BUILD_TESTS=OFF >/dev/null
cmake --build build

if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  screenshot="$PWD/build/screenshot.png"
  ( sleep 6 && import -window root "$screenshot" &&
      echo "No display: the player runs on Xvfb $display; screenshot saved to $screenshot" ) &
fi
build/quorvia
