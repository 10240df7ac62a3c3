#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors here, so they stay at zero).
set -euo pipefail
cd "$(dirname "$0")/.."
# Optimised, with line tables only (-g1): backtraces name file and line, and the build is quicker.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DKV_WERROR=ON >/dev/null
cmake --build build
