#!/usr/bin/env bash
# Builds libdeflate for the mingw-w64 cross build from Debian's source package
# (Debian ships no mingw build of it) and installs the static library, its
# header and a pkg-config file into the mingw sysroot, where the mingw preset
# finds it as it finds zlib. Whole chunks then inflate with libdeflate on
# Windows too, as on Linux. Does nothing when the sysroot has it already.
#   scripts/build-libdeflate-mingw.sh
# Needs root (it writes the sysroot) and apt; the source package is fetched
# with a source list of its own, so the machine's apt setup stays as it is.
set -euo pipefail

triplet=x86_64-w64-mingw32
sysroot="/usr/$triplet"
[ -f "$sysroot/lib/pkgconfig/libdeflate.pc" ] && [ -f "$sysroot/lib/libdeflate.a" ] && exit 0

# The version that the build machine's libdeflate-dev has, so both builds
# inflate with the same code.
version="$(dpkg-query -W -f='${Version}' libdeflate-dev 2>/dev/null || true)"
[ -n "$version" ] || { echo "libdeflate-dev is not installed" >&2; exit 1; }
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:?}")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
    >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives")
echo "Fetching Debian's libdeflate $version source package for the mingw build" >&2
apt-get "${apt_options[@]}" update >&2
# apt checks the files against the signed source index; Debian's patches are applied.
(cd "$work" && apt-get "${apt_options[@]}" source "libdeflate=$version" >&2)
source_dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)"
[ -n "$source_dir" ] || { echo "the libdeflate source package did not unpack" >&2; exit 1; }

# The static library alone: decompression is all the project uses of it, but
# the whole library is built as upstream builds it.
make -C "$source_dir" -j"$(nproc)" CC="$triplet-gcc-posix" AR="$triplet-ar" DISABLE_SHARED=1 \
    CFLAGS="-O2" libdeflatestatic.lib >&2
install -d "$sysroot/include" "$sysroot/lib/pkgconfig"
install -m 644 "$source_dir/libdeflate.h" "$sysroot/include/libdeflate.h"
install -m 644 "$source_dir/libdeflatestatic.lib" "$sysroot/lib/libdeflate.a"
upstream="${version%%-*}"
sed -e "s|@PREFIX@|$sysroot|" -e "s|@INCDIR@|$sysroot/include|" -e "s|@LIBDIR@|$sysroot/lib|" \
    -e "s|@VERSION@|$upstream|" "$source_dir/libdeflate.pc.in" >"$sysroot/lib/pkgconfig/libdeflate.pc"
echo "Installed libdeflate $upstream into $sysroot" >&2
