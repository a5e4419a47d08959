#!/usr/bin/env bash
# Builds Ambrell and runs every test. Installs what a fresh Debian machine lacks first.
# Usage: scripts/test.sh [PRESET]   (default, clang, sanitize or windows; default: default)
#
# `scripts/test.sh windows` is the Windows stage: the plug-ins cross-built for Windows and
# their tests under Wine (scripts/build-windows.sh, then scripts/test-windows.sh), after the
# native build's tests, whose renders it compares with. It installs mingw-w64 and Wine first,
# so it runs only when asked (and in CI), never as part of another preset's run.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

if [ "$preset" = windows ]; then
  if [ ! -x build/default/tools/ambrell ]; then
    echo "The Windows stage compares with the native build: run scripts/test.sh first" >&2
    exit 1
  fi
  scripts/build-windows.sh
  scripts/test-windows.sh
  exit 0
fi

scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
if [ "$preset" = default ]; then
  # The README's "Building by hand" commands, as printed there.
  cmake --preset default
  cmake --build --preset default
  ctest --preset default
  echo "Windows stage not run: scripts/test.sh windows runs it (it installs mingw-w64 and Wine)"
else
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
fi
