#!/usr/bin/env bash
# ThreadSanitizer (preset `tsan`, gcc): every test, then every example rendered at each depth
# on both render paths with 8 worker threads. Any report of a race fails the run.
# Usage: scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
ctest --preset tsan -j "$(nproc)"

tool=build/tsan/tools/ambrell
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
renders=0
for scene in examples/*.json; do
    name=$(basename "$scene" .json)
    for depth in 8 16 32; do
        ext=png
        [ "$depth" = 32 ] && ext=exr
        for path in "" --legacy; do
            "$tool" render "$scene" --depth "$depth" --threads 8 $path -o "$out/$name-$depth.$ext" >/dev/null
            renders=$((renders + 1))
        done
    done
done
echo "tsan: $renders example renders with 8 threads, no report"
