#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a .deb, then checks that the installed
# programs are all there with their menu entries and icon, and that an installed program finds its
# resource directory by itself, wherever it is started from.
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install layout: $*" >&2; exit 1; }
run() { # run PROGRAM from DIR, offscreen, for a moment; prints its start-up trace
  (cd "$2" && QT_QPA_PLATFORM=offscreen timeout 2 "$1" 2>/dev/null || true)
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for program in KV-Librarian KV-DSP-Updater KVFileConverter KV-Firmware-Updater; do
  [ -x "$tmp/prefix/bin/$program" ] || fail "bin/$program missing"
  desktop="$tmp/prefix/share/applications/com.kestova.$program.desktop"
  [ -f "$desktop" ] || fail "no menu entry for $program"
  grep -qx "Exec=$program" "$desktop" || fail "menu entry of $program does not start it"
  grep -qx "Icon=kestova" "$desktop" || fail "menu entry of $program has no icon"
done
[ -x "$tmp/prefix/bin/kvtool" ] || fail "bin/kvtool missing"
[ -x "$tmp/prefix/bin/kv-pedal-sim" ] || fail "bin/kv-pedal-sim missing"
"$tmp/prefix/bin/kvtool" --version | grep -q '^kvtool ' || fail "installed kvtool does not run"
[ -f "$tmp/prefix/share/icons/hicolor/256x256/apps/kestova.png" ] || fail "icon missing"
[ -f "$tmp/prefix/share/kestova/.kestova-resources" ] || fail "resource marker missing"
[ -d "$tmp/prefix/share/kestova/data" ] || fail "data directory missing"

out=$(run "$tmp/prefix/bin/KV-Firmware-Updater" /)
grep -qxF "dataPath path is: $tmp/prefix/share/kestova/data" <<<"$out" || fail "installed updater: $out"
out=$(run "$tmp/prefix/bin/KV-DSP-Updater" /tmp)
grep -qxF "Resource path: $tmp/prefix/share/kestova/" <<<"$out" || fail "installed DSP updater: $out"
mkdir "$tmp/work dir"
out=$(run "$build/firmware_updater/KV-Firmware-Updater" "$tmp/work dir")
grep -qxF "dataPath path is: $tmp/work dir/data" <<<"$out" || fail "build tree updater: $out"

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null)
deb=$(ls "$tmp"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6serialport6 libudev1 avrdude; do
  grep -q "$dep" <<<"$depends" || fail "package does not depend on $dep"
done
dpkg-deb -x "$deb" "$tmp/root"
out=$(run "$tmp/root/usr/bin/KV-Firmware-Updater" /)
grep -qxF "dataPath path is: $tmp/root/usr/share/kestova/data" <<<"$out" || fail "packaged updater: $out"
grep -qxF "avrdudePath is: $(command -v avrdude)" <<<"$out" || fail "packaged updater avrdude: $out"
[ -f "$tmp/root/usr/share/applications/com.kestova.KV-Librarian.desktop" ] || fail "package lacks menu entries"
# The packaged kvtool finds the firmware where the firmware updater does, from any directory.
out=$(cd / && "$tmp/root/usr/bin/kvtool" flash --port /dev/ttyUSB0 --image "$tmp/none.hex" 2>&1 || true)
grep -qF "$tmp/none.hex" <<<"$out" || fail "packaged kvtool flash: $out"
out=$(cd / && "$tmp/root/usr/bin/kvtool" flash --port /dev/ttyUSB0 2>&1 || true)
grep -qF "$tmp/root/usr/share/kestova/data/Kestova_Firmware.hex" <<<"$out" || fail "packaged kvtool firmware path: $out"
echo "install layout and package: ok ($(basename "$deb"))"
