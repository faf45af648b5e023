#!/usr/bin/env bash
# Builds and tests the library on a Debian machine, installing the packages
# the build needs when they are missing.
#   scripts/test.sh        release build, whole test suite
#   scripts/test.sh asan   the same under AddressSanitizer and UBSan
#   scripts/test.sh tsan   the tests that extract on several threads at once
#                          (handles side by side, scans shared among threads),
#                          under ThreadSanitizer
#   scripts/test.sh mingw  the Windows x64 build, its suite run under Wine
set -euo pipefail

preset="${1:-release}"
case "$preset" in
release | asan | tsan) ;;
mingw) exec bash "$(dirname "$0")/test-windows.sh" ;;
*)
    echo "usage: $0 [asan | tsan | mingw]" >&2
    exit 2
    ;;
esac

cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests

cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
