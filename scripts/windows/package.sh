#!/usr/bin/env bash
# Completes an installed Windows tree (cmake --install) into what a Windows user unzips and runs:
# the Qt DLLs each program links, the plugins (platform, style, SQLite driver), the MinGW runtime,
# all stripped, and the licence texts of what it carries.
#   scripts/windows/package.sh STAGE QT_PREFIX AVRDUDE_DIR
set -euo pipefail
stage=$1 qt=$2 avrdude=$3
runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
         /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
         /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
mkdir -p "$stage/platforms" "$stage/styles" "$stage/sqldrivers" "$stage/licenses"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$qt/plugins/sqldrivers/qsqlite.dll" "$stage/sqldrivers/"
cp "${runtime[@]}" "$stage/"

# The Qt DLLs that the programs and plugins name, and those that these name in turn.
dlls_of() { x86_64-w64-mingw32-objdump -p "$@" | sed -n 's/^\s*DLL Name: \(Qt6[A-Za-z]*\.dll\)$/\1/p' | sort -u; }
wanted=$(dlls_of "$stage"/*.exe "$stage"/*/*.dll)
while :; do
  for dll in $wanted; do cp -n "$qt/bin/$dll" "$stage/"; done
  more=$(dlls_of "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll)
  [ "$more" = "$wanted" ] && break
  wanted=$more
done
find "$stage" -maxdepth 2 \( -name '*.exe' -o -name '*.dll' \) -not -path '*/data/*' \
  -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# Every DLL a program or plugin needs is beside it or is part of Windows.
system_dll='^(kernel32|user32|gdi32|shell32|shlwapi|ole32|oleaut32|advapi32|ws2_32|msvcrt|comdlg32|imm32|winmm|setupapi|uxtheme|dwmapi|version|netapi32|userenv|mpr|dwrite|d3d9|d3d11|dxgi|shcore|wtsapi32|authz|psapi|hid|comctl32|winspool\.drv|crypt32|secur32|bcrypt|ntdll|api-ms-win-.*)\.dll$'
for f in "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
    lower=${dll,,}
    [[ $lower =~ $system_dll ]] || [ -f "$stage/$dll" ] ||
      { echo "package: $(basename "$f") needs $dll, which is not in the package" >&2; exit 1; }
  done
done

# Licences: Qt under the LGPL 3 (with the GPL 3 it supplements), avrdude under the GPL 2, the
# MinGW runtime (GCC's runtime library exception, winpthreads), SQLite (public domain).
licenses=$stage/licenses
cp /usr/share/common-licenses/LGPL-3 "$licenses/Qt-LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$licenses/GPL-3.txt"
cp /usr/share/common-licenses/GPL-2 "$licenses/avrdude-GPL-2.txt"
[ -f "$avrdude/licenses/avrdude-COPYING" ] && cp "$avrdude/licenses/avrdude-COPYING" "$licenses/avrdude-COPYING.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses/MinGW-GCC-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$licenses/MinGW-w64-winpthreads.txt"
cat >"$licenses/README.txt" <<'TEXT'
What this package carries besides the Kestova tools, and under which licence:

- Qt 6.4.2 (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, Qt6Sql.dll, Qt6SerialPort.dll and the plugins
  in platforms, styles and sqldrivers): GNU Lesser General Public License version 3,
  Qt-LGPL-3.txt, which supplements the GNU General Public License version 3, GPL-3.txt. The DLLs
  are unmodified builds of Debian's qt6-base 6.4.2 source and Qt Serial Port 6.4.2; you may
  replace them with your own builds of the same version.
- avrdude 7.1 (data/avr/bin/avrdude.exe, data/avr/etc/avrdude.conf): GNU General Public License
  version 2, avrdude-GPL-2.txt (avrdude-COPYING.txt is the text from its source). It is built
  from Debian's avrdude source package; ask us for the source we built it from.
- The MinGW-w64 runtime: libstdc++-6.dll and libgcc_s_seh-1.dll under the GPL 3 with the GCC
  Runtime Library Exception, MinGW-GCC-runtime.txt; libwinpthread-1.dll under the MIT and BSD
  terms in MinGW-w64-winpthreads.txt.
- SQLite (inside sqldrivers/qsqlite.dll): in the public domain.
TEXT
sed -i 's/$/\r/' "$licenses/README.txt"
