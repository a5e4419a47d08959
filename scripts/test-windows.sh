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
#    compared with the native build's;
#  - a 32-bit OpenEXR frame of every example without corner labels by both Windows tools, the
#    same bytes as the native build's.
# Prints one result line per part and the totals of what ran; fails if anything failed.
# Needs the Windows builds of scripts/build-windows.sh and the native default build.
set -euo pipefail
cd "$(dirname "$0")/.."
AMBRELL_WINDOWS=1 scripts/setup.sh
scripts/windows-libpng.sh

for preset in windows-host-i686 windows-host-x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${AMBRELL_JOBS:-$(nproc)}"
done
cmake --preset default >/dev/null
cmake --build --preset default -j "${AMBRELL_JOBS:-$(nproc)}" --target ambrell compare_frames

effect32=build/windows-i686/plugins
effect64=build/windows-x86_64/plugins
helper64=build/windows-x86_64/plugins
for f in "$effect32/AmbrellEffect.aex" "$effect32/AmbrellHelper.aex" "$effect64/AmbrellEffect.aex" "$helper64/AmbrellHelper.aex"; do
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
record() { echo "$1: $2 passed, $3 failed, ${4:-0} skipped" | tee -a "$results"; }
jobs="${AMBRELL_JOBS:-$(nproc)}"

# ---- the test programs -------------------------------------------------------------------
# Each program runs with gtest's normal output and an XML report. Its counts are read from
# the report's test suites (tests, failures, skipped, disabled); the program fails the stage
# if it exits non-zero, if the report is missing or cannot be read, or if a test failed.
run_gtest() {  # run_gtest LABEL EXE PLUGIN_DIR OUT_PREFIX: the output, the report and the exit status
  local rc=0
  AMBRELL_PLUGIN_DIR="$3" wine "$2" --gtest_output="xml:Z:$4.xml" > "$4.out" 2>&1 || rc=$?
  echo "$rc" > "$4.rc"
}
export -f run_gtest
gtest_result() {  # gtest_result LABEL OUT_PREFIX
  local rc counts tests failures skipped disabled
  rc=$(cat "$2.rc")
  counts=""
  if [ -s "$2.xml" ]; then
    counts=$(awk '/<testsuite / {
        for (i = 1; i <= NF; i++) if (split($i, kv, "=") == 2) { gsub(/"/, "", kv[2]); n[kv[1]] += kv[2] }
        suites++ }
      END { if (suites > 0) print n["tests"] + 0, n["failures"] + 0, n["skipped"] + 0, n["disabled"] + 0 }' "$2.xml")
  fi
  if [ -z "$counts" ]; then
    tr -d '\r' < "$2.out" | tail -20
    echo "FAILED: $1 wrote no readable counts (exit status $rc)"
    record "$1" 0 1
    return
  fi
  read -r tests failures skipped disabled <<< "$counts"
  if [ "$failures" -gt 0 ]; then
    tr -d '\r' < "$2.out" | grep -E -A6 'Failure$' | head -40
  fi
  if [ "$rc" -ne 0 ] && [ "$failures" -eq 0 ]; then
    echo "FAILED: $1 exited with status $rc"
    failures=1
  fi
  record "$1" $((tests - failures - skipped - disabled)) "$failures" $((skipped + disabled))
}
# Every test program on both architectures: the 32-bit simhost with the 32-bit plug-ins (the
# effect as shipped, and the helper built for it too, so that its tests run there as well),
# the 64-bit simhost with the 64-bit plug-ins.
mkdir -p "$work/gtest"
tasks=()
for t in $(cat build/windows-host-i686/windows-tests.txt); do
  tasks+=("run_gtest 'i686 $t' build/windows-host-i686/tests/$t.exe '$(pwd)/$effect32' '$work/gtest/i686-$t'")
  tasks+=("run_gtest 'x86-64 $t' build/windows-host-x86_64/tests/$t.exe '$plugins64' '$work/gtest/x86_64-$t'")
done
printf '%s\n' "${tasks[@]}" | xargs -P "$jobs" -d '\n' -I{} bash -c {}
for t in $(cat build/windows-host-i686/windows-tests.txt); do gtest_result "i686 $t" "$work/gtest/i686-$t"; done
for t in $(cat build/windows-host-i686/windows-tests.txt); do gtest_result "x86-64 $t" "$work/gtest/x86_64-$t"; done

# ---- every example frame through each effect -------------------------------------------
# Every layer with the effect of every example, at time 0, and every frame of moving-light;
# at 8, 16 and 32 bits, smart and legacy, full, half, third and quarter resolution: each
# rendered natively and by both Windows tools, and compared bit for bit (inside the corner
# labels, black text on opaque white). Each case runs on its own, several at a time; its
# frames are deleted once compared (moving-light's 48 frames in four cases, so that the cases
# running at one time hold little of the disk).
native=build/default/tools/ambrell
compare=build/default/tests/compare_frames
mkdir -p build/windows-i686/label-crops build/windows-x86_64/label-crops "$work/frames"
check_frames() {  # check_frames SCENE LAYER FRAMES LABEL-HEIGHT DEPTH PATH RES: one line per architecture
  local scene=$1 layer=$2 frames=$3 labels=$4 depth=$5 path=$6 res=$7
  local name="$scene${layer:+-$layer}-$depth-$path-$res" dir="$work/frames/$scene${layer:+-$layer}-$frames-$depth-$path-$res"
  local args=(render "examples/$scene.json" --depth "$depth" --resolution "$res")
  local ds lh out
  [ "$frames" = 0 ] && args+=(--time 0) || args+=(--frames "$frames")
  [ -n "$layer" ] && args+=(--layer "$layer")
  [ "$path" = legacy ] && args+=(--legacy)
  case $res in full) ds=1 ;; half) ds=2 ;; third) ds=3 ;; quarter) ds=4 ;; esac
  lh=$((labels / ds))  # the labels' height at a reduced resolution, as the effect sizes them
  mkdir -p "$dir"
  "$native" "${args[@]}" -o "$dir/native-###.pam" > /dev/null
  for arch in "32-bit:build/windows-host-i686/tools/ambrell.exe:$effect32:build/windows-i686/label-crops" \
              "64-bit:build/windows-host-x86_64/tools/ambrell.exe:$plugins64:build/windows-x86_64/label-crops"; do
    IFS=: read -r bits wintool plugins crops <<< "$arch"
    local passed=0 failed=0 n
    local rc=0
    out=$(wine "$wintool" "${args[@]}" --plugins "$plugins" -o "$dir/windows-###.pam" 2>&1 > /dev/null) || rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "$bits FAILED: $name: the Windows tool failed (exit status $rc): $(printf '%s' "$out" | tr -d '\r')"
      echo "$bits 0 1"
      continue
    fi
    for f in "$dir"/native-*.pam; do
      n=${f##*/native-}
      local crop=()
      [ "$lh" -gt 0 ] && [ "$depth" = 8 ] && [ "$path" = smart ] && [ "$frames" = 0 ] && crop=(--crops "$crops/$name")
      if out=$("$compare" "$f" "$dir/windows-$n" --labels "$lh" "${crop[@]}"); then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        echo "$bits FAILED: $name frame ${n%.pam}: $out"
      fi
    done
    [ $((passed + failed)) -gt 0 ] || { failed=1; echo "$bits FAILED: $name: no frame was rendered"; }
    echo "$bits $passed $failed"
    rm -f "$dir"/windows-*.pam
  done
  rm -rf "$dir"
}
export -f check_frames
export native compare effect32 plugins64 work
cases=()
for layer in "falloff-types:Natural:0:0" "falloff-types:Distance:0:0" "falloff-types:Constant:0:0" \
             "spot-grazing::0:0" "coloured-lights::0:26" "minimal::0:0" \
             "moving-light::0-11:0" "moving-light::12-23:0" "moving-light::24-35:0" "moving-light::36-47:0"; do
  for depth in 8 16 32; do
    for path in smart legacy; do
      for res in full half third quarter; do
        cases+=("check_frames ${layer//:/ } $depth $path $res")
      done
    done
  done
done
# An empty layer name is passed as ''.
printf '%s\n' "${cases[@]}" | sed "s/^\(check_frames [^ ]*\)  /\1 '' /" |
  xargs -P "$jobs" -d '\n' -I{} bash -c {} > "$work/frames.txt"
grep FAILED "$work/frames.txt" || true
for bits in 32-bit 64-bit; do
  awk -v bits="$bits" '$1 == bits && $2 != "FAILED" { p += $2; f += $3 } END { print p + 0, f + 0 }' "$work/frames.txt" | {
    read -r passed failed
    record "frames through the $bits effect (every example layer, every frame of moving-light; 3 depths x 2 paths x 4 resolutions)" "$passed" "$failed"
  }
done
echo "label crops of the frames: build/windows-i686/label-crops, build/windows-x86_64/label-crops"

# ---- the helper's flow through the 64-bit plug-ins -----------------------------------------
wintool64=build/windows-host-x86_64/tools/ambrell.exe
passed=0 failed=0
check_same() {  # check_same WHAT NATIVE WINDOWS
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; diff "$2" "$3" | head -20; fi
}
mkdir -p "$work/native" "$work/windows"
for scene in coloured-lights falloff-types moving-light spot-grazing; do
  # By its absolute path, which begins with / (a path, not an option, to the Windows tool too).
  "$native" menu "$(pwd)/examples/$scene.json" > "$work/native/$scene-menu.txt"
  wine "$wintool64" menu "$(pwd)/examples/$scene.json" --plugins "$plugins64" | tr -d '\r' > "$work/windows/$scene-menu.txt"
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

# ---- OpenEXR files byte for byte -----------------------------------------------------------
# The OpenEXR writer and its deflate are the project's own code on every build: a 32-bit frame
# of each example written by the native tool and by both Windows tools is the same file (not
# coloured-lights, whose corner labels GDI draws in its own way).
passed=0 failed=0
for scene in falloff-types minimal moving-light spot-grazing; do
  "$native" render "examples/$scene.json" --time 0 -q -o "$work/native/$scene.exr"
  for arch in "i686 build/windows-host-i686/tools/ambrell.exe $effect32" "x86-64 $wintool64 $plugins64"; do
    read -r name tool plugins <<< "$arch"
    wine "$tool" render "$(pwd)/examples/$scene.json" --time 0 -q --plugins "$plugins" -o "$work/windows/$scene-$name.exr"
    check_same "$scene.exr ($name)" "$work/native/$scene.exr" "$work/windows/$scene-$name.exr"
  done
done
record "OpenEXR frames of the examples without labels by both Windows tools, against the native build's bytes" "$passed" "$failed"

awk '{ n = split($0, a, ": "); split(a[n], c, " "); passed += c[1]; failed += c[3]; skipped += c[5]; parts++ }
  END { printf "Windows under Wine: %d parts, %d passed, %d failed, %d skipped\n", parts, passed, failed, skipped
        exit failed > 0 }' "$results"
