#!/usr/bin/env bash
# Installs what building needs (and with "test", what the tests need too), when it is missing.
# Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libudev-dev libgl-dev fonts-dejavu-core avrdude)
if [ "${1:-}" = "test" ]; then
  packages+=(srecord clang clang-format clang-tidy libclang-rt-14-dev xvfb xauth poppler-utils)
fi
"$(dirname "$0")/install-missing.sh" "${packages[@]}"
