#!/usr/bin/env bash
# Cross-builds the Windows host with mingw-w64 into build-windows/: the player quorvia.exe (the
# WebView2 shell) with WebView2Loader.dll beside it, its installer Quorvia-<version>-setup.exe,
# quorvia-bridge.exe and the Windows test program (quorvia_unit_tests.exe, the shared unit tests
# and the Win32 layer's own). The WebView2 SDK comes from NuGet through the .NET SDK (dotnet
# restore, when the build is configured); without it everything but the player is built.
# Installs what it needs and builds the dependencies for Windows once, into build-windows/deps/:
# GoogleTest from Debian's googletest sources, Brotli from Debian's brotli source package, and
# a folder of its own holding the nlohmann-json headers. Idempotent.
#   scripts/build-windows.sh [CMake build type, "" for the project's default] [CMake -D options]
# QUORVIA_WINDOWS_BUILD_DIR names another build folder (the dependencies stay in build-windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows

build_type=${1:-}
out=${QUORVIA_WINDOWS_BUILD_DIR:-$PWD/build-windows}
deps=$PWD/build-windows/deps
prefix=$deps/prefix
toolchain=$PWD/cmake/toolchains/mingw-w64-x86_64.cmake
mkdir -p "$prefix"

# nlohmann-json is header-only, but its CMake package adds /usr/include, which breaks mingw's
# own C headers: the Windows build gets a copy of just these headers.
if [ ! -f "$prefix/include/nlohmann/json.hpp" ]; then
  mkdir -p "$prefix/include"
  cp -r /usr/include/nlohmann "$prefix/include/"
fi

if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "Building GoogleTest for Windows"
  # Win32 threading inside GoogleTest: its pthread branch does not build with mingw.
  cmake -S /usr/src/googletest -B "$deps/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=ON >/dev/null
  cmake --build "$deps/googletest" -j2 >/dev/null
  cmake --install "$deps/googletest" >/dev/null
fi

# Fetches and unpacks a Debian source package through a private source list made from the
# machine's own apt sources (deb-src entries of the same archives); the system's lists stay as
# they are. Prints the unpacked folder.
fetch_debian_source() {
  local package=$1 apt_dir=$deps/apt
  mkdir -p "$apt_dir/sources.d" "$apt_dir/lists/partial" "$deps/src"
  : >"$apt_dir/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  for list in /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$apt_dir/sources.list"
  done
  rm -f "$apt_dir/sources.d/"*
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    # deb822 stanzas: those that name binary archives, turned into their source twins.
    awk 'BEGIN { RS = ""; FS = "\n" }
         { stanza = ""; binary = 0
           for (i = 1; i <= NF; i++) {
             line = $i
             if (line ~ /^Types:/) {
               binary = line ~ /[[:space:]]deb([[:space:]]|$)/
               line = "Types: deb-src"
             }
             stanza = stanza line "\n"
           }
           if (binary) printf "%s\n", stanza }' \
      "$sources" >"$apt_dir/sources.d/$(basename "$sources")"
  done
  local options=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/sources.d" -o Dir::State::Lists="$apt_dir/lists"
    -o APT::Sandbox::User=root -qq)
  apt-get "${options[@]}" update >&2
  (
    cd "$deps/src"
    # An archive may list a source it does not serve (a security update, say): then the
    # release's own version.
    . /etc/os-release
    apt-get "${options[@]}" source --download-only "$package" >&2 2>/dev/null ||
      apt-get "${options[@]}" source --download-only "$package/$VERSION_CODENAME" >&2
    local dsc
    dsc=$(ls -t "${package}"_*.dsc | head -1)
    rm -rf "$package-src"
    dpkg-source --no-check -x "$dsc" "$package-src" >/dev/null 2>&1
  )
  echo "$deps/src/$package-src"
}

if [ ! -f "$prefix/lib/libbrotlidec-static.a" ]; then
  echo "Building Brotli for Windows"
  brotli_src=$(fetch_debian_source brotli)
  cmake -S "$brotli_src" -B "$deps/brotli" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON >/dev/null
  # The static libraries only: the shared ones and the command-line tool are of no use here.
  cmake --build "$deps/brotli" -j2 --target brotlidec-static brotlienc-static >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$deps/brotli/"libbrotli{common,dec,enc}-static.a "$prefix/lib/"
  cp -r "$brotli_src/c/include/brotli" "$prefix/include/"
fi

# The Windows player talks to the dev backend on ports of its own (4100, media 4101), so that its
# tests can run beside the Linux ones (4000, 4001). A production build passes its own origins.
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix" \
  ${build_type:+-DCMAKE_BUILD_TYPE="$build_type"} -DQUORVIA_BUILD_TESTS=ON \
  -DQUORVIA_BACKEND_ORIGIN=http://127.0.0.1:4100 -DQUORVIA_PANEL_URL=http://127.0.0.1:4100/panel \
  -DQUORVIA_S3_ENDPOINT=http://localhost:4101 "-DQUORVIA_STORAGE_SOURCE=http://*.localhost:4101" \
  "${@:2}" >/dev/null
cmake --build "$out" -j2
if [ ! -f "$out/quorvia.exe" ]; then
  echo "Not built: quorvia.exe and its installer. The WebView2 shell needs the WebView2 SDK, which" \
    "the .NET SDK (dotnet) restores from NuGet; see the warning of the configure step above." >&2
fi
