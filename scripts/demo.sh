#!/usr/bin/env bash
# Builds vorn-extract and runs it on the bundled samples, installing the
# Debian packages the build needs when they are missing.
#   scripts/demo.sh            summary of examples/*.qtxprt and *.qtxasm
#   scripts/demo.sh ARGS...    vorn-extract ARGS... instead (e.g. --json FILE)
set -euo pipefail

cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Build output goes to standard error so that standard output is the tool's.
# The demo needs neither the tests nor the benchmarks, nor their packages; a
# build tree that scripts/test.sh configured keeps them.
if grep -qs '^VORN_BUILD_TESTS:BOOL=ON' build/release/CMakeCache.txt; then
    cmake --preset release >&2
else
    cmake --preset release -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF >&2
fi
cmake --build --preset release --target vorn-extract >&2

tool=build/release/tools/vorn-extract/vorn-extract
if (($# > 0)); then
    exec "$tool" "$@"
fi
echo >&2
echo "\$ $tool examples/bracket.qtxprt examples/gearbox.qtxasm" >&2
exec "$tool" examples/bracket.qtxprt examples/gearbox.qtxasm
