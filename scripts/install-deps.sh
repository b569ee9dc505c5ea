#!/usr/bin/env bash
# Installs what building, running or testing the player needs on Debian 12. Idempotent: only
# missing packages are installed, and npm ci runs only when the lockfile changed.
#   scripts/install-deps.sh run|test|windows|windows-run
# `windows` is what cross-building the Windows host and running its tests under Wine needs;
# `test` includes it. `windows-run` adds what scripts/run-player-windows.sh needs: the Windows
# player under Wine on the tests' stand-in WebView2 runtime (Chromium), with the demo content.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(build-essential pkg-config cmake ninja-build libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libbrotli-dev libsodium-dev libx11-dev libxext-dev libxss-dev libxtst-dev
  libxrandr-dev libddcutil-dev libgtest-dev libgstreamer1.0-dev)
# H.264 needs plugins-bad or libav: both are only recommended by WebKitGTK.
run_packages=(gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav xvfb xauth
  x11-utils imagemagick fonts-dejavu-core ffmpeg curl)
# Xvfb has no DPMS: the display-power test runs Xorg on the dummy video driver, with a module
# of the tests' own built against the server's headers (tests/host/xorg-dpms/).
test_packages=(xdotool openbox webkit2gtk-driver chromium clang-format x11-xserver-utils
  desktop-file-utils xserver-xorg-core xserver-xorg-video-dummy xserver-xorg-dev)
# Only the POSIX-thread mingw compiler has std::thread. GoogleTest's sources (googletest) and
# Brotli's (a Debian source package, unpacked by dpkg-source) are built for Windows by
# scripts/build-windows.sh; the build machine's Brotli encoder serves the embedding tool.
windows_packages=(build-essential cmake ninja-build nlohmann-json3-dev libbrotli-dev pkg-config
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 wine googletest dpkg-dev xvfb xauth nsis)

case "${1:-run}" in
  run) packages=("${build_packages[@]}" "${run_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
    "${windows_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  windows-run) packages=("${windows_packages[@]}" chromium ffmpeg fonts-dejavu-core curl) ;;
  *) echo "usage: $0 run|test|windows|windows-run" >&2; exit 2 ;;
esac
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.quorvia-lock-hash 2>/dev/null)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.quorvia-lock-hash
fi

# Media addresses are virtual-hosted (<bucket>.localhost); WebKit asks the system resolver, which
# does not know *.localhost names here. The dev backend's bucket must resolve to loopback.
for name in quorvia-produccion.localhost; do
  grep -qE "^127\.0\.0\.1[[:space:]]+$name\$" /etc/hosts || echo "127.0.0.1 $name" >> /etc/hosts
done
