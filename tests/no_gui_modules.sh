#!/usr/bin/env bash
# The program given links Qt Core and SerialPort only: no Qt Gui, no Qt Widgets.
set -euo pipefail
program=$1
needed=$(objdump -p "$program" | awk '/NEEDED/ {print $2}')
echo "$needed"
grep -q 'libQt6Core' <<<"$needed" || { echo "FAIL: $program does not link Qt Core: was it checked at all?"; exit 1; }
if grep -E 'libQt6(Gui|Widgets)' <<<"$needed"; then
  echo "FAIL: $program links a GUI module"
  exit 1
fi
echo "ok: no GUI module"
