#!/usr/bin/env bash
# Builds the player and opens its window against the local dev backend with demo content: the
# window shows a pairing code, the backend links it after a few seconds, and the demo plays.
# Without a display it starts Xvfb at 1280x720x24 and saves a screenshot once content shows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DQUORVIA_BUILD_TESTS=OFF >/dev/null
cmake --build build

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

node dev-backend/server.mjs --demo --auto-link --auto-link-delay 8000 &
pids+=($!)
for _ in $(seq 100); do curl -sf http://127.0.0.1:4000/panel >/dev/null && break; sleep 0.1; done
echo "Operator page: http://127.0.0.1:4000/panel"

if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  screenshot="$PWD/build/screenshot.png"
  ( sleep 20 && import -window root "$screenshot" &&
      echo "No display: the player runs on Xvfb $display; screenshot saved to $screenshot" ) &
  pids+=($!)
fi
build/quorvia
