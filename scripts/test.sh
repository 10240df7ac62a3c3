#!/usr/bin/env bash
# Sets up, checks the formatting, builds and runs every test headless: the normal build's tests,
# the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzzer for a
# short while.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh" test
"$here/format.sh" --check
"$here/build.sh"
cd "$here/.."

# Runs one build's tests. On a failure the failed checks are repeated at the very end, where a
# CI log's tail shows them.
# run_tests BUILD JOBS
run_tests() {
    local log
    log="$(mktemp)"
    if ! (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$2" 2>&1 | tee "$log"; exit "${PIPESTATUS[0]}"); then
        echo "== failed checks in $1 =="
        grep -E -A2 "^FAIL!|ERROR: AddressSanitizer|runtime error:|\*\*\*(Failed|Timeout|Exception|Not Run)" "$log" | cut -c1-300 || true
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# Two at a time in both builds; the tests that judge time on the wire never run beside each other
# (tests/CMakeLists.txt locks them).
run_tests build 2

echo "== sanitizer build (ASan + UBSan) =="
# Light debug info (line tables) and -O1: the sanitizers report with file and line, and the
# second build takes far less time to compile and link.
cmake -S . -B build-check -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      -DKV_SANITIZE=ON -DKV_WERROR=ON >/dev/null
cmake --build build-check
run_tests build-check 2

echo "== fuzzing =="
# In a build of their own: the core and the harnesses, with fuzzer coverage on those alone.
FUZZ_BUILD_DIR=build-fuzz "$here/fuzz.sh" "${FUZZ_SECONDS:-10}"
