#!/usr/bin/env bash
# Cross-builds the four tools and kvtool for 64-bit Windows on Debian 12 and packages them as
# build-windows/kestova-tools-VERSION-windows-x64.zip: unzip and run. Safe to run again; it
# installs only what is missing and rebuilds only what changed.
#
#   KV_FIRMWARE_IMAGE=FILE   the pedal's firmware (Intel HEX), put in as data/Kestova_Firmware.hex
#   KV_WINDOWS_TESTS=OFF     leaves out the core's test programs (scripts/windows/test.sh runs them)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
shared="$(cd "$top/.." && pwd)/shared/toolchains"
out="$top/build-windows"
mkdir -p "$out"

# ---- what building needs --------------------------------------------------------------------
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
          mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 qt6-base-dev-tools xz-utils zip)
"$top/scripts/install-missing.sh" "${packages[@]}"

# ---- Qt for Windows ---------------------------------------------------------------------------
qt="${KV_QT_MINGW:-$out/qt6.4.2-mingw64}"
if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  if [ -f "$shared/qt6.4.2-mingw64.tar.xz" ]; then
    echo "Unpacking Qt for Windows from $shared"
    tar -xJf "$shared/qt6.4.2-mingw64.tar.xz" -C "$out"
  elif [ -x "$shared/build-qt-mingw.sh" ]; then
    echo "Building Qt for Windows from source with $shared/build-qt-mingw.sh: this takes about an hour"
    "$shared/build-qt-mingw.sh" "$out/qt-mingw-build"
    tar -xJf "$shared/qt6.4.2-mingw64.tar.xz" -C "$out"
  else
    echo "windows build: Qt for Windows is not here. Put the toolchains folder beside the project" >&2
    echo "(../shared/toolchains, with qt6.4.2-mingw64.tar.xz or its build script and sources), or" >&2
    echo "set KV_QT_MINGW to an unpacked Qt 6 for MinGW-w64." >&2
    exit 2
  fi
fi
toolchain="$qt/mingw-w64-x86_64-posix.cmake"
[ -f "$toolchain" ] || toolchain="$shared/mingw-w64-x86_64-posix.cmake"

# ---- avrdude for Windows ----------------------------------------------------------------------
avrdude="$out/avrdude"
if [ -f "$shared/avrdude-mingw64/bin/avrdude.exe" ]; then
  avrdude="$shared/avrdude-mingw64"
else
  "$here/build-avrdude.sh" "$avrdude" "$out/avrdude-build"
fi

# ---- the programs -----------------------------------------------------------------------------
build="$out/build"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON -DKV_PCH=OFF \
  -DBUILD_TESTING="${KV_WINDOWS_TESTS:-ON}" \
  -DKV_AVRDUDE_DIR="$avrdude" -DKV_FIRMWARE_IMAGE="${KV_FIRMWARE_IMAGE:-}" >/dev/null
cmake --build "$build"

# ---- the package ------------------------------------------------------------------------------
version=$(sed -n 's/^project(KestovaTools VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
name="kestova-tools-$version-windows-x64"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
cmake --install "$build" --prefix "$stage" >/dev/null
"$here/package.sh" "$stage" "$qt" "$avrdude"
(cd "$out" && zip -qr9 "$name.zip" "$name")
echo "windows build: $out/$name.zip ($(du -h "$out/$name.zip" | cut -f1))"
[ -f "$stage/data/Kestova_Firmware.hex" ] ||
  echo "windows build: no firmware image was given (KV_FIRMWARE_IMAGE): the package carries none, and its firmware updater says so"
