#!/usr/bin/env bash
# Cross-builds the two Windows plug-ins with mingw-w64 — AmbrellEffect.dll for 32-bit x86,
# AmbrellHelper.dll for 64-bit x86-64 — and checks that each exports exactly its entry
# point, carries its PiPL resource and needs no runtime library beside Windows' own.
# Installs what a fresh Debian machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
AMBRELL_WINDOWS=1 scripts/setup.sh

check() {  # check ARCH DLL ENTRY
  local objdump="$1-w64-mingw32-objdump" dll="$2" entry="$3"
  local exports
  exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[ *[0-9]+\]' | awk '{print $NF}')
  if [ "$exports" != "$entry" ]; then
    echo "$dll exports '$exports', expected exactly '$entry'" >&2
    return 1
  fi
  if ! strings -el "$dll" | grep -qx PIPL; then
    echo "$dll has no PIPL resource" >&2
    return 1
  fi
  local dlls
  dlls=$("$objdump" -p "$dll" | grep 'DLL Name' | awk '{print $3}' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  for d in $dlls; do
    case "$d" in kernel32.dll|user32.dll|gdi32.dll|msvcrt.dll) ;; *) echo "$dll needs $d" >&2; return 1 ;; esac
  done
  echo "$dll: exports $entry, PiPL resource present, imports: $dlls"
}

for preset in windows-effect windows-helper; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
check i686 build/windows-i686/plugins/AmbrellEffect.dll main
check x86_64 build/windows-x86_64/plugins/AmbrellHelper.dll GPMain_AmbrellHelper
echo "2 passed, 0 failed"
