#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ambrell needs, if any are missing.
set -euo pipefail

# python3 runs the include-arrows check and the browser test's driver.
packages=(
  cmake ninja-build g++ clang binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libpng-dev zlib1g-dev libopenexr-dev libdeflate-dev
  libcpp-httplib-dev pkg-config python3
)
# The Windows cross builds (scripts/build-windows.sh) need mingw-w64, Wine (32- and 64-bit)
# to run their tests, with Wine's own fonts (the About box's caption buttons are drawn with its
# Marlett font, and its dialogs' MS Sans Serif), a virtual X display for the About box
# (xvfb-run needs xauth), and netpbm to turn its screenshot into a PNG. The Windows builds of
# simhost and the tool read footage with libpng and zlib as natively: zlib from Debian's
# mingw-w64 package, libpng built from Debian's source package (scripts/windows-libpng.sh,
# which unpacks it with dpkg-dev's dpkg-source).
if [ -n "${AMBRELL_WINDOWS:-}" ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
             wine wine64 wine32:i386 fonts-wine xvfb xauth netpbm libz-mingw-w64-dev dpkg-dev)
fi

# The browser test of `ambrell serve` drives Debian's headless Chromium through Selenium; CI
# runs it, a plain test run skips it unless AMBRELL_BROWSER=1 asks for it.
if [ -n "${CI:-}" ] || [ -n "${AMBRELL_BROWSER:-}" ]; then
  packages+=(chromium chromium-driver python3-selenium)
fi

# CI checks that the sources are formatted (scripts/format.sh --check).
if [ -n "${CI:-}" ]; then
  packages+=(clang-format)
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

# Installing needs root: as root directly, else through sudo. A user who has neither gets one
# message naming what is missing and how to install it.
needs_i386=""
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  needs_i386=1
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    how="apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    [ -n "$needs_i386" ] && how="dpkg --add-architecture i386 && $how"
    echo "setup.sh: these Debian packages are missing: ${missing[*]}; installing them needs root" \
         "(or sudo, which is not installed); as root run: $how" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
if [ -n "$needs_i386" ]; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# A CI machine's disk may have little room; the downloaded archives are not needed again.
if [ -n "${CI:-}" ]; then $sudo apt-get clean; fi
