#!/usr/bin/env bash
# The program given links Qt Core and SerialPort, and Qt Gui at the most (kvtool draws the set
# list's page for the stage with it, and starts Qt Gui only for that): never Qt Widgets.
set -euo pipefail
program=$1
needed=$(objdump -p "$program" | awk '/NEEDED/ {print $2}')
echo "$needed"
grep -q 'libQt6Core' <<<"$needed" || { echo "FAIL: $program does not link Qt Core: was it checked at all?"; exit 1; }
if grep -E 'libQt6Widgets' <<<"$needed"; then
  echo "FAIL: $program links Qt Widgets"
  exit 1
fi
echo "ok: no widgets"
