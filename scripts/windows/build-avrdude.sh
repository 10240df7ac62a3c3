#!/usr/bin/env bash
# Cross-builds avrdude for 64-bit Windows from Debian's own avrdude source, so the
# Windows firmware updater ships the same avrdude (and Debian's fixes) as the Linux one.
#
#   scripts/windows/build-avrdude.sh OUT [WORK]
#
# OUT gets bin/avrdude.exe, etc/avrdude.conf and licenses/avrdude-COPYING.
# WORK holds the source and build tree; without it a temporary folder beside OUT is
# used and removed afterwards. Safe to run again: a build newer than this script is kept.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 OUT [WORK]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
if [ "$out/bin/avrdude.exe" -nt "${BASH_SOURCE[0]}" ]; then
  echo "avrdude.exe in $out is up to date."
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Wait for another install holding the dpkg lock instead of failing on it.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
[ -z "$sudo" ] || apt=(sudo "${apt[@]}")

# 1. Tools. No Windows builds of libusb, libftdi, hidapi, libelf or readline are
#    installed: the serial bootloader (-c arduino) needs none of them, and CMake
#    only looks in the MinGW sysroot, so host copies of them cannot leak in.
packages=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 cmake ninja-build bison flex dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

if [ -n "${2:-}" ]; then
  mkdir -p "$2"
  work=$(cd "$2" && pwd)
else
  work=$(mktemp -d "$(dirname "$out")/avrdude-work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work"/avrdude_* "$work/src" "$work/build"
# 2. Source, through a deb-src list of our own: the system's sources stay as they are.
mkdir -p "$work/apt/lists/partial"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$work/apt/src.sources"
else # the older one-line style
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/apt/src.list"
fi
aptsrc=(-q -o Dir::Etc::SourceList="$(ls "$work"/apt/src.*)" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$work/apt/lists" -o APT::Sandbox::User="$(id -un)")
apt-get "${aptsrc[@]}" update >/dev/null
# Downloaded as ourselves (root's _apt sandbox cannot write into an arbitrary folder).
(cd "$work" && apt-get "${aptsrc[@]}" source --download-only avrdude) ||
  echo "warning: apt-get source did not fetch every file" >&2
if ls "$work"/avrdude_*.debian.tar.* >/dev/null 2>&1; then
  dpkg-source -x "$work"/avrdude_*.dsc "$work/src"  # applies debian/patches
else
  # Some mirrors lack the Debian diff: rather than fail, build the upstream tarball
  # (already DFSG-cleaned by Debian) and say so loudly.
  orig=$(ls "$work"/avrdude_*.orig.tar.*)
  echo "warning: no Debian diff for avrdude; building $(basename "$orig") without it" >&2
  mkdir "$work/src"
  tar -xf "$orig" -C "$work/src" --strip-components=1
fi
src="$work/src"

# 3. Cross-compile. Only the MinGW sysroot is searched for libraries and headers.
cat >"$work/mingw64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
# -static pulls libgcc and winpthread into the exe, so no MinGW DLL has to ship with it.
# No build path (avrdude's messages use __FILE__) nor time stamp goes into the exe, so
# the same source gives the same exe wherever and whenever it is built. Git is hidden
# because avrdude would stamp its version with the commit of any repository around WORK.
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/mingw64.cmake" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON \
  -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$src/=" \
  -DCMAKE_EXE_LINKER_FLAGS="-static -static-libgcc -Wl,--no-insert-timestamp"
cmake --build "$work/build" --parallel "$(nproc)"

# 4. Install the three pieces the installer packs.
mkdir -p "$out/bin" "$out/etc" "$out/licenses"
SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip -o "$out/bin/avrdude.exe" "$work/build/src/avrdude.exe"
cp "$work/build/src/avrdude.conf" "$out/etc/avrdude.conf"
cp "$src/COPYING" "$out/licenses/avrdude-COPYING"
echo "avrdude $(sed -n 's/^Version: //p' "$work"/avrdude_*.dsc) built into $out"
