#!/usr/bin/env bash
# Sets up, builds (optimised) and runs the benchmark; prints one table. Takes about three minutes.
#
#   scripts/bench.sh [--startup | --history | --get | --compare]
#   scripts/bench.sh --rounds N [--startup | --history | --get | --compare]
#
# With --rounds it runs the benchmark N times and prints, per row, the least, median and greatest
# of the figure's leading number and in how many rounds the row missed its target. Each round's
# table (and what the tools wrote on standard error) is kept in build-bench/rounds/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rounds=0
if [ "${1:-}" = "--rounds" ]; then
  rounds="${2:-}"
  if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 --rounds N [--startup | --history]" >&2
    exit 2
  fi
  shift 2
fi
"$here/setup.sh"
cd "$here/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target kv_bench
bench() { QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} build-bench/bench/kv_bench "$@"; }
if [ "$rounds" -eq 0 ]; then
  bench "$@"
  exit
fi

tables=build-bench/rounds
rm -rf "$tables"
mkdir -p "$tables"
for ((k = 1; k <= rounds; k++)); do
  echo "round $k of $rounds" >&2
  bench "$@" >"$tables/round-$k.txt" 2>"$tables/round-$k.err"
done

# The table's columns are two or more spaces apart (a text inside one has single spaces only):
# measure, figure, floor, target, can fail, result. A row is known by its measure; one whose
# measure holds a count that changed between rounds shows as rows of its own, with fewer rounds.
awk -v rounds="$rounds" '
BEGIN { FS = "  +" }
/^  / && NF >= 7 && $2 != "measure" {
  name = $2
  if (!(name in seen)) { seen[name] = 1; order[++names] = name; n[name] = 0; missed[name] = 0 }
  judged[name] = $6 == "yes"
  if ($7 == "MISSED") missed[name]++
  if (!match($3, /-?[0-9]+(\.[0-9]+)?/)) next
  value = substr($3, RSTART, RLENGTH) + 0
  # What the number is: the words before it and a unit right after it ("median", "s", "ms").
  what = substr($3, 1, RSTART - 1)
  rest = substr($3, RSTART + RLENGTH)
  if (match(rest, /^ [A-Za-z%]+/)) what = what substr(rest, 2, RLENGTH - 1)
  label[name] = what
  values[name, ++n[name]] = value
}
END {
  printf "  %-48s  %-14s  %10s  %10s  %10s  %s\n", "measure", "leading number", "least", "median", "most", "missed"
  for (r = 1; r <= names; r++) {
    name = order[r]
    count = n[name]
    for (i = 2; i <= count; i++) {
      v = values[name, i]
      for (j = i - 1; j >= 1 && values[name, j] > v; j--) values[name, j + 1] = values[name, j]
      values[name, j + 1] = v
    }
    # A reference has no target: it cannot miss one.
    misses = judged[name] ? sprintf("%d of %d", missed[name], rounds) : "-"
    if (count == 0) {
      printf "  %-48s  %-14s  %10s  %10s  %10s  %s\n", name, "(no number)", "-", "-", "-", misses
      continue
    }
    median = count % 2 ? values[name, (count + 1) / 2] : (values[name, count / 2] + values[name, count / 2 + 1]) / 2
    printf "  %-48s  %-14s  %10.6g  %10.6g  %10.6g  %s%s\n", name, label[name], values[name, 1], median, values[name, count], misses, count < rounds ? sprintf(" (in %d rounds)", count) : ""
  }
}' "$tables"/round-*.txt
