#!/usr/bin/env bash
# Cross-builds the Windows plug-ins with mingw-w64 — AmbrellEffect.aex for 32-bit x86, and
# AmbrellHelper.aex with a second AmbrellEffect.aex for 64-bit x86-64 — checks that each
# exports exactly its entry point, carries its PiPL resource and needs no runtime library beside Windows' own, then loads each
# under Wine with the Windows load test (resources, and the effect's first commands through
# its entry point), and runs the GDI label canvas test and the About box test under Wine on a
# virtual X display (Xvfb). Installs what a fresh Debian machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
AMBRELL_WINDOWS=1 scripts/setup.sh
# Everything below runs on a virtual X display of its own (the About box test shows real
# windows; a developer's own display would change the screen metrics and show them).
if [ -z "${AMBRELL_ON_XVFB:-}" ]; then
  export AMBRELL_ON_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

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
  cmake --build --preset "$preset" -j "${AMBRELL_JOBS:-$(nproc)}"
done
check i686 build/windows-i686/plugins/AmbrellEffect.aex main
check x86_64 build/windows-x86_64/plugins/AmbrellHelper.aex GPMain_AmbrellHelper
check x86_64 build/windows-x86_64/plugins/AmbrellEffect.aex main

# A fresh Wine prefix for this run, without the prompts for Mono and Gecko.
. scripts/wine-prefix.sh
trap wine_prefix_end EXIT
wine_prefix_start || wine_prefix_unusable "the Windows load, label and About box tests"
# The display has no window manager: Wine draws the window frames itself (the screenshot shows
# the caption and the close box) and does not wait for a manager when a window goes away.
for option in Decorated Managed; do
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$option" /d N /f >/dev/null
done
# Each Windows test program ends with a line "NAME: P passed, F failed"; the totals below are
# summed from those lines, and a program that fails or prints no such line fails the stage.
log="$(dirname "$WINEPREFIX")/results.txt"
: > "$log"
run_windows_test() {
  local out
  out=$(wine "$@" | tr -d '\r') || { printf '%s\n' "$out"; echo "$1 failed" >&2; return 1; }
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -E '^[^:]+: [0-9]+ passed, [0-9]+ failed$' >> "$log" || { echo "$1 printed no result" >&2; return 1; }
}
for run in "i686 effect AmbrellEffect" "x86_64 helper AmbrellHelper" "x86_64 effect AmbrellEffect"; do
  set -- $run
  dir="build/windows-$1"
  run_windows_test "$dir/tests/windows/plugin_load_test.exe" "$2" "$dir/plugins/$3.aex" "$dir/plugins/$3.pipl"
done
# The 32-bit effect in a process where another module already brought libgcc_s_dw2-1.dll: an
# error raised inside the effect comes back as its error code (the process used to end).
dir=build/windows-i686/tests/windows
run_windows_test "$dir/unwind_neighbour_test.exe" "$dir/shared_libgcc_module.dll" build/windows-i686/plugins/AmbrellEffect.aex
# The GDI label canvas draws into memory device contexts.
run_windows_test build/windows-i686/tests/windows/gdi_label_test.exe
# The About box through each effect library, with a screenshot of the first case as a PNG for a
# person to look at: build/windows-ARCH/about-box.png.
for arch in i686 x86_64; do
  dir="build/windows-$arch"
  shot="$(dirname "$WINEPREFIX")/about-box-$arch.bmp"
  run_windows_test "$dir/tests/windows/about_box_test.exe" "$dir/plugins/AmbrellEffect.aex" "$shot"
  bmptopnm "$shot" 2>/dev/null | pnmtopng > "$dir/about-box.png"
  echo "About box screenshot: $dir/about-box.png"
done
awk -F'[:,] *' '{ split($2, p, " "); split($3, f, " "); passed += p[1]; failed += f[1]; programs++ }
  END { printf "Windows tests: %d programs, %d checks passed, %d failed\n", programs, passed, failed; exit failed > 0 }' "$log"
