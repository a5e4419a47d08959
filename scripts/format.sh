#!/usr/bin/env bash
# Formats the C++ sources the way .clang-format describes the house style.
#
# Usage:
#   scripts/format.sh           rewrites every tracked C++ file that is not formatted
#   scripts/format.sh --check   writes nothing; names each file that is not formatted and
#                               exits 1 if there is one (CI runs this)
#
# clang-format comes from Debian's clang-format package (version 14 on Debian 12; another
# version may break lines differently, so CI and the tree use that one).
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format.sh: clang-format is not installed (Debian package clang-format)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no C++ files found (is this a git checkout?)" >&2
  exit 2
fi
if [ "$check" -eq 0 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "format.sh: ${#bad[@]} of ${#files[@]} files are not formatted; scripts/format.sh formats them" >&2
  exit 1
fi
echo "format.sh: all ${#files[@]} C++ files are formatted"
