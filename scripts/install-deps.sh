#!/usr/bin/env bash
# Installs the Debian packages a step needs, when they are missing.
# Progress goes to standard error, so callers keep standard output clean.
#   scripts/install-deps.sh            the library and the tool (what scripts/demo.sh needs)
#   scripts/install-deps.sh --tests    also the test suite, the benchmarks, the fuzz
#                                      targets and the Python module with its batch
#   scripts/install-deps.sh --windows  the tests' packages, the mingw-w64 cross build and Wine
#   scripts/install-deps.sh --packaging  also what scripts/package.sh needs to build
#                                      and check the Debian packages and the wheels
# Several options may be given; "tests", "windows" and "packaging" without dashes work too.
set -euo pipefail

# The library (zlib, libdeflate) and the tool (CLI11, nlohmann-json, libgcrypt).
packages=(build-essential cmake pkg-config libdeflate-dev zlib1g-dev libcli11-dev nlohmann-json3-dev libgcrypt20-dev)

# libgsf and GLib serve the tests only (fixture writer, oracle reader); strace
# watches the tool's system calls; groff renders the manual page; clang
# builds the fuzz targets; pip, setuptools and wheel install the Python module
# as the README shows, dask (python3-distributed) runs the batch, and fsspec
# with aiohttp and requests lets its workers open inputs by http(s) URL;
# headless Chromium renders the tool's HTML report for its DOM test;
# dosfstools, exfatprogs and exfat-fuse make a FAT or exFAT image to mount as
# a work directory that ignores letter case.
test_packages=(libgsf-1-dev libglib2.0-dev libgtest-dev libgmock-dev libbenchmark-dev strace groff-base
    python3 python3-pytest python3-jsonschema python3-pip python3-setuptools python3-wheel python3-venv
    python3-distributed python3-fsspec python3-aiohttp python3-requests clang libclang-rt-14-dev chromium
    dosfstools exfatprogs exfat-fuse)

# The Windows build: the mingw-w64 compiler (posix threads), mingw builds of
# zlib and libgcrypt (with libgpg-error), GoogleTest's sources to build it for
# mingw, and Wine to run what is built. libdeflate has no mingw package: it is
# built from Debian's source package into the mingw sysroot (below).
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev googletest wine wine64)

# The Debian packages: debhelper with pybuild for the Python module (and the
# package's build dependencies, above), lintian, debootstrap for the minimal
# system they are installed into; pip, setuptools, wheel and venv for the
# wheels.
packaging_packages=(debhelper dh-python pybuild-plugin-pyproject python3-all python3-setuptools lintian
    debootstrap python3-pip python3-wheel python3-venv unzip)

windows=false
for option in "$@"; do
    case "$option" in
    --tests | tests) packages+=("${test_packages[@]}") ;;
    --windows | windows)
        packages+=("${test_packages[@]}" "${windows_packages[@]}")
        windows=true
        ;;
    --packaging | packaging) packages+=("${packaging_packages[@]}") ;;
    *)
        echo "usage: $0 [--tests] [--windows] [--packaging]" >&2
        exit 2
        ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

# The mingw sysroot lacks libdeflate until it is built there.
sysroot_lacks_libdeflate=false
if $windows && [ ! -f /usr/x86_64-w64-mingw32/lib/pkgconfig/libdeflate.pc ]; then
    sysroot_lacks_libdeflate=true
fi
((${#missing[@]} == 0)) && ! $sysroot_lacks_libdeflate && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "Missing packages (or the mingw libdeflate) and neither root nor sudo: ${missing[*]}" >&2
        exit 1
    fi
fi
if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}" >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi
if $sysroot_lacks_libdeflate; then
    "${as_root[@]}" bash "$(dirname "$0")/build-libdeflate-mingw.sh"
fi
