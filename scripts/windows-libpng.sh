#!/usr/bin/env bash
# Builds libpng for the Windows builds of simhost and the tool, for i686 and x86-64, from
# Debian's own source package of the libpng the native build links (so both builds decode,
# and refuse, the same files with the same messages), against Debian's zlib for mingw-w64
# (libz-mingw-w64-dev). Static libraries and headers land in build/windows-deps/ARCH, where
# cmake/WindowsHostDeps.cmake finds them; nothing is done when they are there already.
#
# The source comes through apt with a configuration of its own under build/windows-deps/apt:
# the machine's Debian sources as deb-src entries, its own lists and cache, so the machine's
# apt configuration is neither needed nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."
deps="$(pwd)/build/windows-deps"
done_mark="$deps/libpng.done"
[ -f "$done_mark" ] && exit 0

apt_dir="$deps/apt"
rm -rf "$apt_dir" "$deps/src"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$deps/src"
# The machine's Debian entries (those its archive key signs), as source entries.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
    > "$apt_dir/sources.list.d/$(basename "$f")"
done
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
if [ -f /etc/apt/sources.list ]; then
  awk -v c="$codename" '$1 == "deb" && ($3 == c || $3 == c "-updates" || $3 == c "-security" || $3 == c "/updates") {
      $1 = "deb-src"; print }' /etc/apt/sources.list > "$apt_dir/sources.list"
else
  : > "$apt_dir/sources.list"
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root -qq)
apt-get "${apt_opts[@]}" update
# The native build's libpng-dev's version first, then the others the sources offer with the
# same upstream version (an archive may lack one of them), newest first.
native_version=$(dpkg-query -W -f='${Version}' libpng-dev)
upstream=${native_version%%-*}
versions=$( (echo "$native_version"; apt-cache "${apt_opts[@]}" showsrc libpng1.6 | sed -n 's/^Version: //p' |
             sort -r -V) | awk -v u="$upstream" 'index($0, u "-") == 1 && !seen[$0]++')
version=""
for v in $versions; do
  if (cd "$deps/src" && apt-get "${apt_opts[@]}" source "libpng1.6=$v" >/dev/null 2>&1); then version=$v; break; fi
  rm -rf "${deps:?}/src/"*
done
[ -n "$version" ] || { echo "windows-libpng.sh: no source package of libpng $upstream could be fetched" >&2; exit 1; }
src=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name 'libpng1.6-*' | head -1)
[ -n "$src" ] || { echo "windows-libpng.sh: the libpng source package could not be unpacked" >&2; exit 1; }

for arch in i686 x86_64; do
  cmake -S "$src" -B "$deps/build-$arch" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-$arch-host.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/$arch" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    -DZLIB_INCLUDE_DIR="/usr/$arch-w64-mingw32/include" -DZLIB_LIBRARY="/usr/$arch-w64-mingw32/lib/libz.a" >/dev/null
  cmake --build "$deps/build-$arch" -j "${AMBRELL_JOBS:-$(nproc)}" >/dev/null
  cmake --install "$deps/build-$arch" >/dev/null
done
rm -rf "$deps/src" "$deps/build-i686" "$deps/build-x86_64" "$apt_dir"
echo "libpng $version built for i686 and x86-64 in $deps" > "$done_mark"
cat "$done_mark"
