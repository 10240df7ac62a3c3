#!/usr/bin/env bash
# Fails when a function of the product code (not the tests) is longer than 60 lines, as clang-tidy's
# readability-function-size counts them. Uses a configure-only build tree of its own (build-tidy/,
# without precompiled headers, which clang cannot read from GCC).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null || { echo "function size: clang-tidy is missing: apt-get install clang-tidy (scripts/setup.sh test does)" >&2; exit 2; }
cmake -S . -B build-tidy -G Ninja -DKV_PCH=OFF -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t files < <(git ls-files 'core/*.cpp' 'common/*.cpp' 'librarian/*.cpp' 'dsp_updater/*.cpp' \
  'converter/*.cpp' 'firmware_updater/*.cpp' 'kvtool/*.cpp' 'history/*.cpp' 'pedal_sim/*.cpp' 'sheet/*.cpp' |
  grep -v -e platform_windows -e platform_macos)
out=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build-tidy --quiet \
  --checks='-*,readability-function-size' --warnings-as-errors='*' \
  --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 60}]}' 2>&1) || {
  grep -E 'warning:|error:' <<<"$out" >&2
  echo "function size: the functions above are over 60 lines (or a file did not parse)" >&2
  exit 1
}
echo "function size: no function of the product code is over 60 lines (${#files[@]} files)"
