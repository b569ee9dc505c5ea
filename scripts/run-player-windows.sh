#!/usr/bin/env bash
# The Windows twin of scripts/run-player.sh: builds the Windows player (scripts/build-windows.sh)
# and runs quorvia.exe under Wine against the local dev backend with demo content. Wine has no
# WebView2 runtime: the player runs on the tests' stand-in (its WebView2Loader.dll over headless
# Chromium, tests/windows/webview2-standin/), so the window itself stays black and the page is
# seen through DevTools, whose address this prints; it also saves a screenshot of the page once
# content shows. The Wine prefix (build-windows/run-prefix) keeps the pairing between runs, as a
# PC would. Without a display it starts Xvfb at 1280x720x24. Ends when the player ends (Ctrl+C
# ends everything).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows-run
scripts/build-windows.sh

out=$PWD/build-windows
for file in quorvia.exe webview2-standin/WebView2Loader.dll; do
  [ -f "$out/$file" ] || { echo "Not built: $out/$file" >&2; exit 1; }
done

session=$(mktemp -d /tmp/quorvia-windows-run-XXXXXX)
export WINEPREFIX=$out/run-prefix WINEARCH=win64 WINEDEBUG=-all LC_ALL=C.UTF-8
# No .NET and no Gecko: the player needs neither, and their installers would be asked for.
export WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The ports the Windows build talks to (scripts/build-windows.sh).
node dev-backend/server.mjs --port 4100 --media-port 4101 --demo --auto-link --auto-link-delay 8000 &
pids+=($!)
for _ in $(seq 100); do curl -sf http://127.0.0.1:4100/panel >/dev/null && break; sleep 0.1; done
echo "Operator page: http://127.0.0.1:4100/panel"

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb takes a free display number itself and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$session/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$session/display")"
  echo "No display: the player runs on Xvfb $DISPLAY"
fi

mkdir -p "$WINEPREFIX"
wineserver -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
fi

# The stand-in's engine: one headless Chromium per WebView2 environment the player creates.
node tests/windows/webview2-standin/engine.mjs >"$session/engine" &
pids+=($!)
for _ in $(seq 100); do grep -q '^QUORVIA_WEBVIEW2_STANDIN_ENGINE=' "$session/engine" && break; sleep 0.1; done
export "$(grep '^QUORVIA_WEBVIEW2_STANDIN_ENGINE=' "$session/engine")"
export QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS=$session/devtools

# The stand-in loader is never put beside the shipped player: both go to a folder of their own.
mkdir -p "$session/player"
cp "$out/quorvia.exe" "$out/webview2-standin/WebView2Loader.dll" "$session/player/"
wine "$session/player/quorvia.exe" &
player=$!
pids+=($player)

for _ in $(seq 300); do [ -s "$QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS" ] && break; sleep 0.1; done
if [ -s "$QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS" ]; then
  echo "DevTools of the player's page: $(cat "$QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS")" \
    "(a new address after each restart of the engine: $QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS)"
  screenshot="$out/screenshot.png"
  node --input-type=module - "$QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS" "$screenshot" <<'EOF' &
// Waits (up to a minute) for the player's screen or a pairing code, then saves the page.
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
const [devtools, file] = process.argv.slice(2);
const deadline = Date.now() + 60000;
for (;;) {
  const browser = await chromium.connectOverCDP(readFileSync(devtools, "utf8")).catch(() => null);
  const page = browser?.contexts()[0].pages().find((p) => p.url().startsWith("https://quorvia.localhost"));
  const ready = await page
    ?.evaluate(() => {
      const playing = !document.getElementById("pantalla-reproductor").hidden;
      const code = document.getElementById("codigo").textContent !== "";
      return playing || (code && performance.now() > 15000);
    })
    .catch(() => false);
  if (ready || (page && Date.now() > deadline)) {
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await page.screenshot({ path: file });
    console.log(`Screenshot of the page saved to ${file}`);
    await browser.close();
    break;
  }
  await browser?.close();
  if (Date.now() > deadline + 30000) break;
  await new Promise((resolve) => setTimeout(resolve, 500));
}
EOF
  pids+=($!)
else
  echo "The player's engine did not start (see the player's output above)." >&2
fi
wait "$player"
