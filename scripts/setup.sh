#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ambrell needs, if any are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libpng-dev zlib1g-dev libopenexr-dev libdeflate-dev
)
# The Windows cross builds (scripts/build-windows.sh) need mingw-w64, Wine (32- and 64-bit)
# to run their tests, a virtual X display for the About box (xvfb-run needs xauth), and
# netpbm to turn its screenshot into a PNG; the Windows builds of simhost and the tool read
# footage with stb (libstb-dev).
if [ -n "${AMBRELL_WINDOWS:-}" ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
             wine wine64 wine32:i386 xvfb xauth netpbm libstb-dev)
fi

# The fuzz targets (scripts/fuzz.sh) need clang's libFuzzer runtime.
if [ -n "${AMBRELL_FUZZ:-}" ]; then
  packages+=(libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# A CI machine's disk may have little room; the downloaded archives are not needed again.
if [ -n "${CI:-}" ]; then $sudo apt-get clean; fi
