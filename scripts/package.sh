#!/usr/bin/env bash
# Builds what users install, into dist/, and checks it:
#   - the Debian packages libvornextractstreams1, libvornextractstreams-dev,
#     vorn-extract and python3-vornextract, built with debhelper from a clean
#     tree of this checkout (its committed files with their uncommitted
#     changes; nothing of build/), and held to lintian: no error, no warning;
#   - platform wheels of the Python module that carry the library:
#     linux_x86_64 with a copy that needs only the C library, installed into
#     a fresh venv and run on a sample; win_amd64 with the mingw-w64 build's
#     DLL, when that compiler is installed.
#   scripts/package.sh                 the above
#   scripts/package.sh --chroot-check  also installs the packages with apt into
#                                      a minimal bookworm system (debootstrap)
#                                      and uses them there; needs root, and is
#                                      skipped with the reason otherwise
set -euo pipefail

chroot_check=false
for option in "$@"; do
    case "$option" in
    --chroot-check) chroot_check=true ;;
    *)
        echo "usage: $0 [--chroot-check]" >&2
        exit 2
        ;;
    esac
done

cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/install-deps.sh --packaging

source_name=$(dpkg-parsechangelog -l debian/changelog -S Source)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$repo/build/package
dist=$repo/dist
tree=$work/$source_name-$version
# A run that was killed may have left the minimal system's /proc and /dev
# mounted below $work: those are unmounted, and removal never crosses into
# another file system.
if command -v findmnt >/dev/null 2>&1; then
    { findmnt -rn -o TARGET | grep -F "$work/" || true; } | sort -r | while read -r mount; do umount -l "$mount"; done
fi
rm -rf --one-file-system "$work" "$dist"
mkdir -p "$work" "$dist"

step() { echo "== $*" >&2; }

step "clean tree $tree"
snapshot=""
if git rev-parse --git-dir >/dev/null 2>&1; then
    snapshot=$(git stash create)
    git archive --prefix="$source_name-$version/" "${snapshot:-HEAD}" | tar -x -C "$work"
else
    mkdir -p "$tree"
    tar -c --exclude=./build --exclude=./dist --exclude=./.git . | tar -x -C "$tree"
fi

step "Debian packages"
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
# Debian's own tools and interpreter, whatever a python3 earlier on PATH is.
system_path=/usr/sbin:/usr/bin:/sbin:/bin
(cd "$tree" && PATH=$system_path DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage --build=binary --no-sign >"$work/build.log" 2>&1) || {
    tail -n 60 "$work/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    exit 1
}
changes=$(ls "$work"/"${source_name}"_"${version}"_*.changes)
step "lintian $(basename "$changes")"
PATH=$system_path lintian --info --display-info --fail-on error,warning "$changes" >&2
cp "$work"/*.deb "$dist/"
for deb in "$dist"/*.deb; do
    echo "$(basename "$deb"):" >&2
    dpkg-deb --contents "$deb" | awk '{ print "  " $6 ($7 ? " " $7 " " $8 : "") }' >&2
done

# Build a wheel of the module from the clean tree's python/ with the library
# file $2 inside it, for the platform tag $1.
build_wheel() {
    local tag=$1 library=$2 name=$3
    local stage=$work/wheel-$tag
    mkdir -p "$stage"
    cp -r "$tree/python/pyproject.toml" "$tree/python/README.md" "$tree/python/vornextract" "$stage/"
    cp "$library" "$stage/vornextract/$name"
    # A module without compiled code of its own is "py3-none": any Python 3
    # interpreter loads the library through ctypes; the tag says the platform.
    printf '[bdist_wheel]\nplat_name = %s\n' "$tag" >"$stage/setup.cfg"
    /usr/bin/python3 -m pip wheel --quiet --no-build-isolation --no-index --no-deps -w "$dist" "$stage" >&2
}

# The wheel's copy of the library is built apart from the Debian one: it
# carries zlib, libdeflate and the C++ runtime inside, so it needs only the C
# library of the system it lands on. Debian's hardening flags apply to it too.
step "wheel linux_x86_64"
(
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    eval "$(PATH=$system_path dpkg-buildflags --export=sh)"
    cmake -S "$tree" -B "$work/wheel-library" -DCMAKE_BUILD_TYPE=Release -DVORN_STANDALONE_LIBRARY=ON \
        -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_TOOLS=OFF -DVORN_BUILD_EXAMPLES=OFF -DVORN_INSTALL=OFF &&
        cmake --build "$work/wheel-library" -j "$jobs"
) >"$work/wheel-library.log" 2>&1 || {
    tail -n 40 "$work/wheel-library.log" >&2
    exit 1
}
wheel_library=$work/wheel-library/VornInteropBRepExtraction/libVornExtractStreams.so.1
strip --strip-unneeded "$wheel_library"
# Whatever glibc itself provides (its math library too, should a build pull
# it in) is allowed; anything else would be missing on some systems.
foreign=$(objdump -p "$wheel_library" | awk '$1 == "NEEDED" { print $2 }' |
    grep -vxE 'ld-linux-x86-64\.so\.2|lib(c|m|pthread|dl|rt)\.so\.[0-9]+' | tr '\n' ' ' || true)
if [ -n "$foreign" ]; then
    echo "the wheel's library needs more than the C library: $foreign" >&2
    exit 1
fi
build_wheel linux_x86_64 "$wheel_library" libVornExtractStreams.so.1
wheel=$(ls "$dist"/vornextract-"$version"-py3-none-linux_x86_64.whl)
unzip -p "$wheel" "vornextract-$version.dist-info/METADATA" | grep -qE "^Requires-Dist: distributed ?; extra == [\"']batch[\"']$" || {
    echo "$wheel does not declare distributed for the batch extra" >&2
    exit 1
}

step "wheel in a fresh venv"
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index "$wheel" >&2
# Run outside the checkout, with nothing pointing at a library.
(cd "$work" && env -u LD_LIBRARY_PATH -u VORNEXTRACT_LIBRARY ZELTemp="$work" "$work/venv/bin/python" - \
    "$repo/examples/bracket.qtxprt" <<'EOF') >&2
import sys
from pathlib import Path

import vornextract
from vornextract import _library

loaded = Path(_library.load()._name)
if loaded.parent != Path(vornextract.__file__).parent:
    sys.exit(f"the wheel's module loaded {loaded}, not its own copy")
with vornextract.Extractor() as extractor:
    result = extractor.extract(sys.argv[1])
sizes = [len(configuration.part or b"") for configuration in result.configurations]
if sizes != [9000, 7400]:
    sys.exit(f"unexpected transmit data from the wheel's library: {sizes}")
print(f"the wheel's own library extracted {sys.argv[1]}: transmit data of {sizes} bytes")
EOF

if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
    step "wheel win_amd64 (mingw-w64 build)"
    cmake --preset mingw >"$work/mingw.log" 2>&1 && cmake --build --preset mingw --target VornExtractStreams \
        >>"$work/mingw.log" 2>&1 || {
        tail -n 40 "$work/mingw.log" >&2
        exit 1
    }
    # The build's DLL keeps its debugging information for the tests under
    # Wine; the wheel's copy drops it, like the Linux one.
    mkdir -p "$work/win-library"
    x86_64-w64-mingw32-strip --strip-unneeded -o "$work/win-library/VornExtractStreams.dll" \
        build/mingw/VornInteropBRepExtraction/VornExtractStreams.dll
    build_wheel win_amd64 "$work/win-library/VornExtractStreams.dll" VornExtractStreams.dll
    unzip -l "$dist/vornextract-$version-py3-none-win_amd64.whl" | grep -q 'vornextract/VornExtractStreams.dll$'
else
    echo "skipped: the win_amd64 wheel needs the mingw-w64 compiler (scripts/install-deps.sh --windows)" >&2
fi

if $chroot_check; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: installing the packages into a minimal system needs root (debootstrap, chroot)" >&2
    else
        bash scripts/package-chroot-check.sh "$dist" "$version" libvornextractstreams1 libvornextractstreams-dev \
            vorn-extract python3-vornextract
    fi
fi

step "dist/"
ls -l "$dist" >&2
