#!/usr/bin/env bash
# Sets up, builds and runs every test headless: the normal build's tests, the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzzer for a short while.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh" test
"$here/build.sh"
cd "$here/.."
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure)

echo "== sanitizer build (ASan + UBSan) =="
cmake -S . -B build-check -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_WERROR=ON >/dev/null
cmake --build build-check
(cd build-check && QT_QPA_PLATFORM=offscreen ctest --output-on-failure)

echo "== fuzzing =="
FUZZ_BUILD_DIR=build-check "$here/fuzz.sh" "${FUZZ_SECONDS:-20}"
