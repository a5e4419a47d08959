#!/usr/bin/env bash
# Builds Ambrell and runs every test. Installs what a fresh Debian machine lacks first.
# Usage: scripts/test.sh [PRESET]   (default, clang, sanitize or windows; default: default)
#
# The default preset's run ends with the Windows stage: the plug-ins cross-built for Windows
# and their tests under Wine (scripts/build-windows.sh, scripts/test-windows.sh). It is
# skipped, with a message, on a machine without Wine unless CI is set (then what it needs is
# installed). `scripts/test.sh windows` runs the Windows stage alone.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

windows_stage() {
  scripts/build-windows.sh
  scripts/test-windows.sh
}

if [ "$preset" = windows ]; then
  windows_stage
  exit 0
fi

scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"

if [ "$preset" = default ]; then
  if [ -n "${AMBRELL_DOCS_NESTED:-}" ]; then
    echo "Windows stage: left to the documentation test's own commands"
  elif [ -n "${CI:-}" ] || command -v wine >/dev/null 2>&1; then
    windows_stage
  else
    echo "Windows stage skipped: Wine is not installed (AMBRELL_WINDOWS=1 scripts/setup.sh installs it, or run scripts/test.sh windows)"
  fi
fi
