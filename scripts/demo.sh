#!/usr/bin/env bash
# Builds Ambrell and renders the composition view of the example scene (coloured lights over
# a brick wall, with the corner depths on, seen through the scene's camera) to
# ambrell-demo.png. Installs what a fresh Debian machine lacks first.
# Usage: scripts/demo.sh [OUT.png]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-ambrell-demo.png}")"
"$here/scripts/setup.sh"
cmake -S "$here" --preset default >/dev/null
cmake --build "$here/build/default" -j "$(nproc)" --target ambrell
"$here/build/default/tools/ambrell" render "$here/examples/coloured-lights.json" --comp -o "$out"
echo "Wrote $out"
