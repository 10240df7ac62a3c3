#!/usr/bin/env bash
# Installs what building needs (and with "test", what the tests need too), when it is missing.
# Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libudev-dev libgl-dev fonts-dejavu-core avrdude)
if [ "${1:-}" = "test" ]; then
  packages+=(srecord clang clang-format clang-tidy libclang-rt-14-dev xvfb xauth)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
