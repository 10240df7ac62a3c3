#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (ASan and UBSan on) and runs each for SECONDS
# (default 20), with inputs up to 1 MB and the line ends in the dictionary, so floods of line
# ends are tried too. Fails on any finding; the input that caused it is left in <build>/findings/<harness>/.
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]      build directory: $FUZZ_BUILD_DIR or build-fuzz
# The build holds the core and the harnesses only (no windows, no tests), all with fuzzer coverage,
# and it does without precompiled headers: a core file that leaves out an include it needs fails
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang with libFuzzer is missing: apt-get install clang libclang-rt-14-dev (scripts/setup.sh does)" >&2
  exit 2
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      -DKV_FUZZ=ON -DBUILD_TESTING=OFF -DKV_PCH=OFF -DKV_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_all
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=($(ls fuzz/seeds))
status=0
for h in "${harnesses[@]}"; do
  corpus="$build/corpus/$h"
  findings="$build/findings/$h"
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/seeds/"$h"/* "$corpus"/ 2>/dev/null || true
  if [ -d "fuzz/regressions/$h" ]; then cp -n fuzz/regressions/"$h"/* "$corpus"/ 2>/dev/null || true; fi
  log="$build/$h.log"
  if QT_QPA_PLATFORM=offscreen "$build/fuzz/$h" "$corpus" -max_total_time="$seconds" -max_len=1048576 -dict=fuzz/line_ends.dict \
       -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $h: $runs runs in ${seconds}s, no findings"
  else
    echo "fuzz: $h: FINDING, see $log and $findings/" >&2
    tail -30 "$log" >&2
    status=1
  fi
done
exit $status
