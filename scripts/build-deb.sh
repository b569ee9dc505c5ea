#!/usr/bin/env bash
# Builds the Debian package of the Linux player into build-deb/ and prints its path. Extra
# arguments go to CMake, e.g. the production backend: -DQUORVIA_BACKEND_ORIGIN=https://...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run >/dev/null

cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIA_BUILD_TESTS=OFF \
  -DQUORVIA_AUTOMATION=OFF "$@" >/dev/null
cmake --build build-deb --target quorvia
(cd build-deb && cpack -G DEB >/dev/null)
ls "$PWD"/build-deb/quorvia_*.deb
