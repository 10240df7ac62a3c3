#!/usr/bin/env bash
# Tests the Windows package under Wine on a virtual display, against the Linux pedal simulator and
# the tests' bootloader, each on a pseudo-terminal that the Wine prefix maps to a COM port:
#   - the core's test programs built for Windows;
#   - kvtool.exe: identify, get, send --changes-only --verify, dsp --mem 2 and a set list, each
#     judged at the simulator's end (its bank, what it received, its pacing warnings);
#   - the package's avrdude.exe, started as the firmware updater starts it (kvtool flash), writing
#     the bootloader's flash and reading it back; then the firmware updater's own Update Pedal;
#   - each of the four windows started, connected where it has a port (the librarian gets 128
#     patches), and a screenshot taken and checked.
# Builds what is missing first (scripts/windows/build.sh, and the Linux simulator). Leaves its
# files, screenshots included, in build-windows/test/. Ends with "N passed, N failed".
#   scripts/windows/test.sh [core_tests|kvtool_flows|flashing|windows]...   (default: all)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
started=$(date +%s)

packages=(wine64 wine xvfb xauth xdotool imagemagick srecord unzip python3 poppler-utils)
"$top/scripts/install-missing.sh" "${packages[@]}"

"$here/build.sh"
# The far ends are Linux programs of the normal build.
[ -f "$top/build/build.ninja" ] || "$top/scripts/setup.sh" test
[ -f "$top/build/build.ninja" ] || "$top/scripts/build.sh"
cmake --build "$top/build" --target kv-pedal-sim kv-test-bootloader >/dev/null
sim="$top/build/pedal_sim/kv-pedal-sim"
bootloader="$top/build/tests/kv-test-bootloader"

out="$top/build-windows"
zip=$(ls -t "$out"/kestova-tools-*-windows-x64.zip | head -1)
work="$out/test"
rm -rf "$work"
mkdir -p "$work"
# What a user gets: the zip, unpacked.
unzip -q "$zip" -d "$work"
pkg=$(ls -d "$work"/kestova-tools-*-windows-x64)

passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; shift; for line in "$@"; do echo "      $line"; done; failed=$((failed + 1)); }
# check NAME COMMAND...: passes when the command succeeds.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }

# ---- a virtual display and a Wine prefix of our own --------------------------------------------
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
Xvfb -displayfd 7 -screen 0 1600x1000x24 -nolisten tcp 7>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "windows test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No debugger waiting on a crash for ever, no installers of .NET and a browser engine.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
timeout 120 wineboot -i >/dev/null 2>&1
qt=$(ls -d "$out"/qt6.4.2-mingw64)
winpath() { winepath -w "$1" 2>/dev/null; }

# first_line FILE WHAT: the device a far end printed as its first line, once it has (10 s at most).
first_line() {
  local device=""
  for _ in $(seq 100); do
    device=$(head -1 "$1" 2>/dev/null) || true
    [ -n "$device" ] && break
    sleep 0.1
  done
  [ -n "$device" ] || { echo "windows test: $2 did not start" >&2; exit 1; }
  echo "$device"
}

# map_port N DEVICE: COMN opens DEVICE, and the port list shows it.
map_port() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
  wine reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /d "$2" /f >/dev/null 2>&1 || true
}
# wine_run SECONDS PROGRAM ARGS...: a Windows program with a deadline, its output as it gave it.
wine_run() { local seconds=$1; shift; timeout -k 5 "$seconds" wine "$@"; }

# ---- the core's tests --------------------------------------------------------------------------
core_tests() {
  local path
  path="$(winpath "$qt/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"
  for exe in "$out"/build/tests/test_*.exe; do
    local name result
    name=$(basename "$exe" .exe)
    result="$work/$name.txt"
    if WINEPATH="$path" QT_PLUGIN_PATH="$(winpath "$qt/plugins")" QT_QPA_PLATFORM=minimal \
         wine_run 300 "$exe" -o "$(winpath "$result"),txt" >/dev/null 2>&1 &&
       grep -q '^Totals: [0-9]* passed, 0 failed' "$result"; then
      pass "$name under Wine: $(sed -n 's/^Totals: \([0-9]* passed, 0 failed, [0-9]* skipped\).*/\1/p' "$result")"
    else
      fail "$name under Wine" "$(grep -A2 '^FAIL' "$result" 2>/dev/null | head -8)"
    fi
  done
}

# ---- kvtool against the simulator ----------------------------------------------------------------
# start_sim NAME: the simulator on a new pseudo-terminal as COM5, in $work/sim-NAME, its bank
# saved to bank.txt there on exit.
start_sim() {
  simdir="$work/sim-$1"
  mkdir -p "$simdir"
  # A pedal takes a while to start after an opening resets it; Wine's opening of a port takes
  # longer than the simulator's usual 50 ms, so its "KV" would come before the tool listens.
  "$sim" --bank "$simdir/bank.txt" --save --log --boot-ms 500 >"$simdir/log.txt" 2>"$simdir/err.txt" &
  simpid=$!
  pids+=($simpid)
  map_port 5 "$(first_line "$simdir/log.txt" "the simulator")"
  received_from=$(wc -l <"$simdir/log.txt")
}
stop_sim() { kill -INT "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; }
# What the simulator received and sent since the last mark, one line each, without stamps.
received() { tail -n +"$((received_from + 1))" "$simdir/log.txt" | sed -n 's/^ *[0-9.]* < //p'; }
sent() { tail -n +"$((received_from + 1))" "$simdir/log.txt" | sed -n 's/^ *[0-9.]* > //p'; }
mark() { received_from=$(wc -l <"$simdir/log.txt"); warnings_from=$(wc -l <"$simdir/err.txt"); }
# Warnings the simulator gave since the last mark: a record too soon after the last, a bad record.
sim_warnings() { tail -n +"$((warnings_from + 1))" "$simdir/err.txt" | grep -v -e 'A tool opened the port' -e 'DSP upload to MEM' -e 'labels and flags:' || true; }

kvtool_flows() {
  local kvtool="$pkg/kvtool.exe" said status
  start_sim kvtool
  wineserver -k 2>/dev/null || true # the port list is read at Wine's start
  mark
  said=$(wine_run 30 "$kvtool" identify --port COM5 2>&1) && status=0 || status=$?
  check "kvtool identify through COM5" test "$status" = 0 -a "$(tail -1 <<<"$said" | tr -d '\r')" = Connected
  said=$(wine_run 30 "$kvtool" ports 2>&1 | tr -d '\r') || true
  check "kvtool ports lists COM5" grep -q '^COM5' <<<"$said"

  # get: the file holds what the simulator sent, with Windows line ends.
  local bank="$work/got bank.txt" ok=1
  mark
  for run in 1 2 3; do # a crash after the last record lost the bank on some runs
    rm -f "$bank"
    said=$(wine_run 60 "$kvtool" get --port COM5 "$(winpath "$bank")" 2>&1) && status=0 || status=$?
    [ "$status" = 0 ] && [ -f "$bank" ] || { ok=0; fail "kvtool get, run $run" "exit $status" "$said"; }
  done
  if ((ok)); then
    local sent
    sent=$(sed -n 's/^ *[0-9.]* > //p' "$simdir/log.txt" | grep -v '^KV$' | tail -128) || true
    if [ "$(head -1 "$bank")" = $'KVPatchFile\r' ] && [ "$(sed -n 2p "$bank")" = $'128\r' ] &&
       [ "$(tail -n +3 "$bank" | tr -d '\r')" = "$sent" ] && [ "$(grep -c $'\r$' "$bank")" = 130 ]; then
      pass "kvtool get (3 runs): the file holds the 128 records the simulator sent, with CR LF"
    else
      fail "kvtool get: the file is not what the simulator sent" "$(head -3 "$bank" | od -c | head -3)"
    fi
  fi

  # send --changes-only --verify: one renamed patch goes out, then the closing record.
  local renamed
  renamed="Wine Lead,$(sed -n 6p "$bank" | cut -d, -f2- | tr -d '\r')"
  said=$(wine_run 30 "$kvtool" rename "$(winpath "$bank")" 3 "Wine Lead" 2>&1) && status=0 || status=$?
  check "kvtool rename writes the file, with CR LF" test "$status" = 0 -a "$(sed -n 6p "$bank")" = "$renamed"$'\r'
  mark
  said=$(wine_run 60 "$kvtool" send --port COM5 --changes-only --verify "$(winpath "$bank")" 2>&1) && status=0 || status=$?
  local got
  got=$(received)
  if [ "$status" = 0 ] && grep -q '^Verified' <<<"$said" &&
     [ "$got" = "$(printf '%s\n%s' "$renamed" "$(tail -1 "$bank" | tr -d '\r')")" ] &&
     [ "$(sent | grep -c '^[^,]*,127,')" = 2 ] && [ -z "$(sim_warnings)" ]; then
    pass "kvtool send --changes-only --verify: the simulator was read, got slot 3 and the closing record, paced, and was read back"
  else
    fail "kvtool send --changes-only --verify" "exit $status" "$said" "received: $got" "$(sim_warnings)"
  fi

  # A set list: its entries as slots 65 onward, then the closing record.
  local setlist="$work/gig.txt"
  printf 'KVSetList\r\n2\r\n10\r\nOpener          \r\n20\r\nBallad          \r\n' >"$setlist"
  mark
  said=$(wine_run 60 "$kvtool" setlist --port COM5 "$(winpath "$setlist")" "$(winpath "$bank")" 2>&1) && status=0 || status=$?
  got=$(received)
  if [ "$status" = 0 ] && [ "$(sed -n 1p <<<"$got" | cut -d, -f1,2)" = "Opener          ,65" ] &&
     [ "$(sed -n 2p <<<"$got" | cut -d, -f1,2)" = "Ballad          ,66" ] &&
     [ "$(wc -l <<<"$got")" = 3 ] && [ -z "$(sim_warnings)" ]; then
    pass "kvtool setlist: slots 65 and 66 and the closing record, paced"
  else
    fail "kvtool setlist" "exit $status" "$said" "received: $got" "$(sim_warnings)"
  fi

  # The same set list as a page for the stage: kvtool starts Qt Gui for it, on Windows' own
  # platform; the PDF read back.
  local page="$work/gig.pdf"
  said=$(wine_run 60 "$kvtool" setlist --pdf "$(winpath "$page")" --title "Friday at the Crown" \
    "$(winpath "$setlist")" "$(winpath "$bank")" 2>&1) && status=0 || status=$?
  local text
  text=$(pdftotext -layout "$page" - 2>/dev/null | tr -s ' ' || true)
  if [ "$status" = 0 ] && grep -q "^Friday at the Crown" <<<"$text" &&
     grep -q "1\. 65 Opener" <<<"$text" && grep -q "2\. 66 Ballad" <<<"$text"; then
    pass "kvtool setlist --pdf: the page for the stage, read back"
  else
    fail "kvtool setlist --pdf" "exit $status" "$said" "read back: $text"
  fi

  # dsp --mem 2: the image and its 24 label lines; the simulator says what it took.
  local hex="$work/MEM2.hex"
  head -c 608 /dev/urandom >"$work/dsp.bin"
  srec_cat "$work/dsp.bin" -binary -o "$hex" -intel >/dev/null
  for i in $(seq 16); do printf 'Program %d\r\n' "$i"; done >"$work/MEM2.lbl"
  for i in $(seq 8); do printf '%d\r\n' $((i % 2)); done >>"$work/MEM2.lbl"
  local crc
  crc=$(python3 -c 'import sys,zlib;print("%08x" % zlib.crc32(open(sys.argv[1],"rb").read()))' "$work/dsp.bin")
  mark
  said=$(wine_run 120 "$kvtool" dsp --port COM5 --mem 2 "$(winpath "$hex")" 2>&1) && status=0 || status=$?
  if [ "$status" = 0 ] && tail -n +"$((warnings_from + 1))" "$simdir/err.txt" | grep -q "DSP upload to MEM2: 38 data records, 608 bytes, CRC-32 $crc" &&
     [ "$(received | grep -c '^!L')" = 16 ] && [ "$(received | grep -c '^!F')" = 8 ] && [ -z "$(sim_warnings)" ]; then
    pass "kvtool dsp --mem 2: the simulator took 608 bytes with CRC-32 $crc and the 24 label lines, paced"
  else
    fail "kvtool dsp --mem 2" "exit $status" "$said" "$(tail -3 "$simdir/err.txt")"
  fi

  # What the simulator keeps: the renamed patch and the set list entries.
  stop_sim
  if [ "$(sed -n 6p "$simdir/bank.txt")" = "$renamed" ] &&
     [ "$(sed -n 68p "$simdir/bank.txt" | cut -d, -f1,2)" = "Opener          ,65" ]; then
    pass "the simulator's bank holds what kvtool sent"
  else
    fail "the simulator's bank" "$(sed -n '6p;68p' "$simdir/bank.txt")"
  fi
}

# ---- avrdude.exe against the bootloader ------------------------------------------------------
boot_fifo="$work/bootloader.in"
start_bootloader() {
  rm -f "$boot_fifo"
  mkfifo "$boot_fifo"
  "$bootloader" "$work/flash.bin" <"$boot_fifo" >"$work/bootloader.txt" 2>&1 &
  bootpid=$!
  pids+=($bootpid)
  exec 8>"$boot_fifo"
  map_port 6 "$(first_line "$work/bootloader.txt" "the bootloader")"
}
stop_bootloader() {
  echo >&8
  exec 8>&-
  wait "$bootpid" 2>/dev/null || true
  unmap_port 6
}
unmap_port() {
  rm -f "$WINEPREFIX/dosdevices/com$1"
  wine reg delete 'HKLM\Software\Wine\Ports' /v "COM$1" /f >/dev/null 2>&1 || true
}

# The image: 3000 bytes from address 0, below the bootloader.
make_image() {
  head -c 3000 /dev/urandom >"$work/firmware.bin"
  srec_cat "$work/firmware.bin" -binary -o "$pkg/data/Kestova_Firmware.hex" -intel >/dev/null
}
flash_holds_image() { cmp -s -n 3000 "$work/flash.bin" "$work/firmware.bin"; }

flashing() {
  make_image
  start_bootloader
  wineserver -k 2>/dev/null || true
  local said status
  said=$(wine_run 120 "$pkg/kvtool.exe" flash --port COM6 2>&1) && status=0 || status=$?
  # Read back with the same avrdude.exe and configuration, into a file.
  local readback="$work/readback.hex"
  wine_run 120 "$pkg/data/avr/bin/avrdude.exe" -C "$(winpath "$pkg/data/avr/etc/avrdude.conf")" \
    -carduino -patmega328p -b57600 -PCOM6 -Uflash:r:"$(winpath "$readback")":i >"$work/readback.txt" 2>&1 || true
  stop_bootloader
  if [ "$status" = 0 ] && flash_holds_image; then
    pass "avrdude.exe from the package (kvtool flash) wrote the 3000-byte image into the bootloader's flash"
  else
    fail "avrdude.exe flashing through COM6" "exit $status" "$(tail -5 <<<"$said")"
  fi
  if [ -f "$readback" ] && srec_cat "$readback" -intel -o "$work/readback.bin" -binary >/dev/null 2>&1 &&
     cmp -s -n 3000 "$work/readback.bin" "$work/firmware.bin"; then
    pass "avrdude.exe read the flash back through COM6: it is the image"
  else
    fail "avrdude.exe reading back" "$(tail -5 "$work/readback.txt")"
  fi
}

# ---- the windows ---------------------------------------------------------------------------------
# start_window PROGRAM TITLE: starts it and waits for its window; sets $wid and the geometry.
start_window() {
  wine "$pkg/$1" >"$work/$1.out" 2>&1 &
  disown # ended with the Wine server, without a word from the shell
  wid=""
  for _ in $(seq 300); do
    wid=$(xdotool search --name "^$2" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || return 1
  sleep 2 # the first paint
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}
stop_windows() { wineserver -k 2>/dev/null || true; sleep 1; }
# shot NAME TITLE: a screenshot of the window, checked: its title, and neither black nor empty.
shot() {
  local png="$work/$1.png" title black spread
  xdotool mousemove 0 0 # no tooltip over it
  sleep 1
  import -window "$wid" "$png" || true
  title=$(xdotool getwindowname "$wid") || title=""
  black=$(convert "$png" -fill white +opaque black -fill black -opaque black -format '%[fx:1-mean]' info:) || black=1
  spread=$(convert "$png" -colorspace Gray -format '%[fx:standard_deviation]' info:) || spread=0
  if [[ $title == "$2"* ]] && awk -v b="$black" -v s="$spread" 'BEGIN { exit !(b < 0.05 && s > 0.05) }'; then
    pass "$1 window: \"$title\", $(identify -format '%wx%h' "$png" || true), drawn (black $black, spread $spread)"
  else
    fail "$1 window" "title \"$title\", black $black, spread $spread: see $png"
  fi
}
# click X Y: a real click at that point of the window.
click() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; }
# pick_port X Y: opens the chooser there and takes its last entry, as a user would.
# (Its last: the ports under test are numbered above Wine's own COM1.)
pick_port() { click "$1" "$2"; sleep 1; xdotool key End Return; }
# colour_at X Y: the colour of the window's pixel there, as rrggbb.
colour_at() { import -window "$wid" -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'; }
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() { local end=$((SECONDS + $1)); shift; until "$@"; do ((SECONDS < end)) || return 1; sleep 0.2; done; }
connected_at() { [ "$(colour_at "$1" "$2")" = 98fb98 ]; } # the status label's pale green
# The waits for Connected end as soon as it shows, and allow far more than the tools' own 4 s.

windows() {
  start_sim windows
  stop_windows # the port list is read at Wine's start
  # The librarian: COM5 picked, Get from Pedal, 128 records stored and listed.
  if start_window KV-Librarian.exe "Kestova Librarian"; then
    pick_port $((WIDTH * 518 / 1000)) $((HEIGHT - 26))
    if wait_for 30 connected_at $((WIDTH - 150)) $((HEIGHT - 26)); then
      pass "KV-Librarian connected through COM5"
    else
      fail "KV-Librarian did not connect through COM5" "$(tail -3 "$simdir/err.txt")"
    fi
    click $((WIDTH * 307 / 1000)) $((HEIGHT - 74))
    wait_for 20 grep -q '^[^,]*,127,' "$work/KV-Librarian.exe.out" || true
    sleep 1
    shot librarian "Kestova Librarian"
    check "KV-Librarian: Get from Pedal stored and listed 128 patches" \
      test "$(tr -d '\r' <"$work/KV-Librarian.exe.out" | grep -cE '^[^,]*,[0-9]+,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*$')" = 128
  else
    fail "KV-Librarian's window did not appear"
  fi
  stop_windows

  if start_window KV-DSP-Updater.exe "Kestova DSP Updater"; then
    pick_port $((WIDTH * 402 / 1000)) $((HEIGHT * 62 / 100))
    # Right of the word "Connected", whose green letters would hide the label's pale green.
    if wait_for 30 connected_at $((WIDTH * 92 / 100)) $((HEIGHT * 61 / 100)); then
      pass "KV-DSP-Updater connected through COM5"
    else
      fail "KV-DSP-Updater did not connect through COM5"
    fi
    shot dsp-updater "Kestova DSP Updater"
  else
    fail "KV-DSP-Updater's window did not appear"
  fi
  stop_windows
  stop_sim
  unmap_port 5

  if start_window KVFileConverter.exe "Kestova Patch File Converter"; then
    shot converter "Kestova Patch File Converter"
  else
    fail "KVFileConverter's window did not appear"
  fi
  stop_windows

  # The firmware updater: COM6 picked, Update Pedal, avrdude.exe writes the image.
  make_image
  start_bootloader
  stop_windows
  if start_window KV-Firmware-Updater.exe "Kestova Firmware Updater"; then
    shot firmware-updater "Kestova Firmware Updater"
    pick_port $((WIDTH * 581 / 1000)) $((HEIGHT * 59 / 100))
    click $((WIDTH / 2)) $((HEIGHT * 85 / 100))
    # Its notice says how it went; the trace says so too.
    wait_for 90 grep -q 'avrdude returned' "$work/KV-Firmware-Updater.exe.out" || true
    # Its notice of the outcome, an information box (an error box is titled "Error").
    wait_for 10 xdotool search --name '^Information$' >/dev/null || true
    sleep 1
    xdotool mousemove 0 0
    import -window root "$work/firmware-updater-done.png"
    stop_bootloader
    if flash_holds_image && grep -q '^avrdude returned: 0' "$work/KV-Firmware-Updater.exe.out" &&
       xdotool search --name '^Information$' >/dev/null; then
      pass "KV-Firmware-Updater: Update Pedal on COM6 ran its avrdude.exe, which wrote the image; the window said so"
    else
      fail "KV-Firmware-Updater's Update Pedal" "$(tail -5 "$work/KV-Firmware-Updater.exe.out")"
    fi
  else
    stop_bootloader
    fail "KV-Firmware-Updater's window did not appear"
  fi
  stop_windows
}

parts=("$@")
((${#parts[@]})) || parts=(core_tests kvtool_flows flashing windows)
for part in "${parts[@]}"; do "$part"; done
echo "windows test: $(($(date +%s) - started)) s; files and screenshots in $work"
echo "windows: $passed passed, $failed failed"
((failed == 0))
