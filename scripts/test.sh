#!/usr/bin/env bash
# Builds and tests the library on a Debian machine, installing the packages
# the build needs when they are missing.
#   scripts/test.sh        release build, whole test suite
#   scripts/test.sh asan   the same under AddressSanitizer and UBSan
set -euo pipefail

preset="${1:-release}"
case "$preset" in
release | asan) ;;
*)
    echo "usage: $0 [asan]" >&2
    exit 2
    ;;
esac

cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libgsf-1-dev libglib2.0-dev libdeflate-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            as_root=(sudo)
        else
            echo "Missing packages and neither root nor sudo: ${missing[*]}" >&2
            exit 1
        fi
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
