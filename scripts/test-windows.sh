#!/usr/bin/env bash
# The Windows plug-ins at work under Wine, through the libraries as shipped:
#  - the test programs built for Windows (effect, scene, simhost, overlay, shading and resource
#    tests, with every fault sweep) in a 32-bit simhost that loads the 32-bit AmbrellEffect.aex,
#    and the effect and helper tests in a 64-bit simhost that loads AmbrellHelper.aex and the
#    64-bit AmbrellEffect.aex;
#  - every example scene rendered by the Windows tools through the 32-bit and the 64-bit effect
#    at 8, 16 and 32 bits, smart and legacy, full and half resolution, and compared with the
#    native build's frame bit for bit (the corner labels, which GDI draws there, must be black
#    text on opaque white);
#  - the helper's menu, Apply and Remove run by the 64-bit Windows tool, the written scenes
#    compared with the native build's.
# Prints one result line per part and the totals of what ran; fails if anything failed.
# Needs the Windows builds of scripts/build-windows.sh and the native default build.
set -euo pipefail
cd "$(dirname "$0")/.."
AMBRELL_WINDOWS=1 scripts/setup.sh

for preset in windows-host-i686 windows-host-x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${AMBRELL_JOBS:-$(nproc)}"
done
cmake --preset default >/dev/null
cmake --build --preset default -j "${AMBRELL_JOBS:-$(nproc)}" --target ambrell compare_frames

effect32=build/windows-i686/plugins
effect64=build/windows-x86_64/plugins
helper64=build/windows-x86_64/plugins
for f in "$effect32/AmbrellEffect.aex" "$effect64/AmbrellEffect.aex" "$helper64/AmbrellHelper.aex"; do
  [ -f "$f" ] || { echo "$f is missing: run scripts/build-windows.sh first" >&2; exit 1; }
done

work="$(mktemp -d)"
. scripts/wine-prefix.sh
trap 'wine_prefix_end; rm -rf "$work"' EXIT
wine_prefix_start || wine_prefix_unusable "the Windows test programs, frames and helper flow under Wine"
# The 64-bit host finds both 64-bit plug-ins in one folder, as the real host would.
plugins64="$work/plugins-x86_64"
mkdir -p "$plugins64"
cp "$effect64/AmbrellEffect.aex" "$helper64/AmbrellHelper.aex" "$plugins64/"

results="$work/results.txt"
: > "$results"
record() { echo "$1: $2 passed, $3 failed" | tee -a "$results"; }

# ---- the test programs -------------------------------------------------------------------
run_gtest() {  # run_gtest LABEL EXE PLUGIN_DIR
  local out passed failed
  out=$(AMBRELL_PLUGIN_DIR="$3" wine "$2" --gtest_brief=1 2>&1 | tr -d '\r') || true
  passed=$(printf '%s\n' "$out" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' | tail -1)
  failed=$(printf '%s\n' "$out" | sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:/\1/p' | tail -1)
  if [ -z "$passed" ]; then
    printf '%s\n' "$out" | tail -20
    passed=0 failed=${failed:-1}
  fi
  [ "${failed:-0}" -eq 0 ] || printf '%s\n' "$out" | grep -E '^\[  FAILED  \]|Failure' | head -20
  record "$1" "$passed" "${failed:-0}"
}
for t in $(cat build/windows-host-i686/windows-tests.txt); do
  [ "$t" = helper_tests ] && continue  # the helper is a 64-bit plug-in
  run_gtest "i686 $t" "build/windows-host-i686/tests/$t.exe" "$(pwd)/$effect32"
done
for t in helper_tests effect_tests; do
  run_gtest "x86-64 $t" "build/windows-host-x86_64/tests/$t.exe" "$plugins64"
done

# ---- every example frame through each effect -------------------------------------------
native=build/default/tools/ambrell
compare=build/default/tests/compare_frames
frames() {  # scene:layer:seconds:label-height
  echo "falloff-types:Natural:0:0" "falloff-types:Distance:0:0" "falloff-types:Constant:0:0" \
       "spot-grazing::0:0" "coloured-lights::0:26" "moving-light::1:0"
}
for arch in "32-bit:build/windows-host-i686/tools/ambrell.exe:$effect32:build/windows-i686/label-crops" \
            "64-bit:build/windows-host-x86_64/tools/ambrell.exe:$plugins64:build/windows-x86_64/label-crops"; do
  IFS=: read -r bits wintool plugins crops <<< "$arch"
  mkdir -p "$crops"
  passed=0 failed=0
  for f in $(frames); do
    IFS=: read -r scene layer seconds labels <<< "$f"
    for depth in 8 16 32; do
      for path in smart legacy; do
        for res in full half; do
          args=(render "examples/$scene.json" --time "$seconds" --depth "$depth" --resolution "$res")
          [ -n "$layer" ] && args+=(--layer "$layer")
          [ "$path" = legacy ] && args+=(--legacy)
          name="$scene${layer:+-$layer}-$depth-$path-$res"
          lh=$labels
          [ "$res" = half ] && lh=$((labels / 2))
          [ -f "$work/$name-native.pam" ] || "$native" "${args[@]}" -o "$work/$name-native.pam" >/dev/null
          if wine "$wintool" "${args[@]}" --plugins "$plugins" -o "$work/$name-windows.pam" >/dev/null 2>"$work/err.txt" &&
             "$compare" "$work/$name-native.pam" "$work/$name-windows.pam" --labels "$lh" \
               $([ "$lh" -gt 0 ] && [ "$depth" = 8 ] && [ "$path" = smart ] && echo --crops "$crops/$name") > "$work/cmp.txt"; then
            passed=$((passed + 1))
          else
            failed=$((failed + 1))
            echo "FAILED: $bits $name"; cat "$work/err.txt" "$work/cmp.txt" 2>/dev/null || true
          fi
        done
      done
    done
  done
  record "frames through the $bits effect (6 layers x 3 depths x 2 paths x 2 resolutions)" "$passed" "$failed"
  echo "label crops of the $bits frames: $crops"
done

# ---- the helper's flow through the 64-bit plug-ins -----------------------------------------
wintool64=build/windows-host-x86_64/tools/ambrell.exe
passed=0 failed=0
check_same() {  # check_same WHAT NATIVE WINDOWS
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; diff "$2" "$3" | head -20; fi
}
mkdir -p "$work/native" "$work/windows"
for scene in coloured-lights falloff-types moving-light spot-grazing; do
  "$native" menu "examples/$scene.json" > "$work/native/$scene-menu.txt"
  wine "$wintool64" menu "examples/$scene.json" --plugins "$plugins64" | tr -d '\r' > "$work/windows/$scene-menu.txt"
  check_same "$scene menu" "$work/native/$scene-menu.txt" "$work/windows/$scene-menu.txt"
  for side in native windows; do
    tool=$native extra=()
    [ "$side" = windows ] && tool=$wintool64 extra=(--plugins "$plugins64")
    if [ "$side" = windows ]; then run=(wine "$tool"); else run=("$tool"); fi
    "${run[@]}" apply "examples/$scene.json" "${extra[@]}" -o "examples/.wine-check-$side-applied.json" | tr -d '\r' > "$work/$side/$scene-apply.txt"
    "${run[@]}" remove "examples/.wine-check-$side-applied.json" "${extra[@]}" -o "examples/.wine-check-$side-removed.json" | tr -d '\r' > "$work/$side/$scene-remove.txt"
    mv "examples/.wine-check-$side-applied.json" "$work/$side/$scene-applied.json"
    mv "examples/.wine-check-$side-removed.json" "$work/$side/$scene-removed.json"
  done
  for part in apply.txt applied.json remove.txt removed.json; do
    check_same "$scene $part" "$work/native/$scene-$part" "$work/windows/$scene-$part"
  done
done
record "helper menu, Apply and Remove through the 64-bit plug-ins, against the native build" "$passed" "$failed"

awk '{ n = split($0, a, ": "); split(a[n], c, " "); passed += c[1]; failed += c[3]; parts++ }
  END { printf "Windows under Wine: %d parts, %d passed, %d failed\n", parts, passed, failed; exit failed > 0 }' "$results"
