#!/usr/bin/env bash
# Sets up, builds (optimised) and runs the benchmark; prints one table. Takes about three minutes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
cd "$here/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target kv_bench
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} build-bench/bench/kv_bench "$@"
