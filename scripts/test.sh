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

bash scripts/install-deps.sh

cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
