#!/usr/bin/env bash
# Builds Ambrell and runs every test. Installs what a fresh Debian machine lacks first.
# Usage: scripts/test.sh [PRESET]   (default, clang or sanitize; default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
