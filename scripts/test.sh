#!/usr/bin/env bash
# Sets up, checks the formatting and that no product function is over 60 lines, builds and runs
# every test headless: the normal build's tests,
# the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzzer for a
# short while. The tests spend most of their time waiting on the wire, so the next step's work
# runs beside them at low priority: the sanitizer build beside the normal build's tests, the
# fuzzers' build and run beside the sanitizer build's tests. (The tests pass on a busy machine.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh" test
"$here/format.sh" --check
"$here/build.sh"
cd "$here/.."

logs="$(mktemp -d)"
declare -A background=()
# Each job in a process group of its own, so that a stop takes its compilers or fuzzers with it.
set -m
stop_background() {
    for pid in "${background[@]}"; do
        kill -TERM -- -"$pid" 2>/dev/null || true
    done
    rm -rf "$logs"
}
trap stop_background EXIT

# in_background NAME COMMAND...: runs the command at low priority, its output kept for later.
in_background() {
    local name="$1"
    shift
    nice -n 10 "$@" >"$logs/$name.log" 2>&1 &
    background[$name]=$!
}
# finish NAME: waits for it and shows its output; fails when it failed. With no tests beside it
# any more, it goes on at the usual priority where the user may raise it (root may): beside other
# work on the machine, a job left at low priority would barely move.
finish() {
    local status=0
    renice -n 0 -g "${background[$1]}" >/dev/null 2>&1 || true
    wait "${background[$1]}" || status=$?
    unset "background[$1]"
    cat "$logs/$1.log"
    if ((status != 0)); then
        echo "== $1 failed (exit $status) =="
        return 1
    fi
}

# Runs one build's tests, two at a time (tests/CMakeLists.txt keeps those that judge time on the
# wire from running beside each other). On a failure the failed checks are repeated at the very
# end, where a CI log's tail shows them.
# run_tests BUILD
run_tests() {
    local log
    log="$(mktemp)"
    if ! (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel 2 2>&1 | tee "$log"; exit "${PIPESTATUS[0]}"); then
        echo "== failed checks in $1 =="
        grep -E -A2 "^FAIL!|ERROR: AddressSanitizer|runtime error:|\*\*\*(Failed|Timeout|Exception|Not Run)" "$log" | cut -c1-300 || true
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# Light debug info (line tables) and -O1: the sanitizers report with file and line, and the
# second build takes far less time to compile and link.
cmake -S . -B build-check -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      -DKV_SANITIZE=ON -DKV_WERROR=ON >/dev/null
in_background sanitizer-build cmake --build build-check
# No function of the product code over 60 lines (clang-tidy), beside the tests too.
in_background function-size "$here/function-size.sh"
run_tests build

echo "== function size =="
finish function-size

echo "== sanitizer build (ASan + UBSan) =="
finish sanitizer-build
# The fuzzers in a build of their own: the core and the harnesses, with fuzzer coverage on those
# alone.
in_background fuzzing env FUZZ_BUILD_DIR=build-fuzz "$here/fuzz.sh" "${FUZZ_SECONDS:-10}"
run_tests build-check

echo "== fuzzing =="
finish fuzzing
