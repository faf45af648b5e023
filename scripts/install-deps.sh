#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Progress goes to standard error, so callers keep standard output clean.
#   scripts/install-deps.sh            the Linux build
#   scripts/install-deps.sh --windows  the mingw-w64 cross build and Wine as well
#                                      ("windows" without dashes does the same)
set -euo pipefail

# libgsf and GLib serve the tests only (fixture writer, oracle reader).
packages=(build-essential cmake pkg-config libgsf-1-dev libglib2.0-dev libgcrypt20-dev libdeflate-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev strace
    help2man python3 python3-pytest python3-jsonschema clang libclang-rt-14-dev python3-distributed)

# The Windows build: the mingw-w64 compiler (posix threads), mingw builds of
# zlib and libgcrypt (with libgpg-error), GoogleTest's sources to build it for
# mingw, and Wine to run what is built.
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev googletest wine wine64)
if [ "${1:-}" = "--windows" ] || [ "${1:-}" = windows ]; then
    packages+=("${windows_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
((${#missing[@]} == 0)) && exit 0

echo "Installing: ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "Missing packages and neither root nor sudo: ${missing[*]}" >&2
        exit 1
    fi
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
