#!/usr/bin/env bash
# Builds the Windows x64 DLL, tool and test suite with mingw-w64 (the mingw
# preset) and runs the suite under Wine through CTest, in a Wine prefix of
# its own inside the build tree. The tool's JSON is compared with the Linux
# build's, which is built first when it is missing.
#   scripts/test-windows.sh
set -euo pipefail

cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows

linux_tool="$PWD/build/release/tools/vorn-extract/vorn-extract"
if [ ! -x "$linux_tool" ]; then
    cmake --preset release >&2
    cmake --build --preset release --target vorn-extract >&2
fi

cmake --preset mingw -DVORN_LINUX_TOOL="$linux_tool"
cmake --build --preset mingw

export WINEPREFIX="$PWD/build/mingw/wine-prefix" WINEDEBUG=-all
# No display and no Mono or Gecko: a prefix for console programs only.
export DISPLAY="" WINEDLLOVERRIDES="mscoree,mshtml="

# Making the prefix is the one step that can hang without a test at fault
# (Wine waiting for a service or a stale server): it gets a second try after
# the server is stopped. A failing test is never retried.
start_wine() {
    timeout 300 wineboot -i >/dev/null 2>&1 && timeout 120 wineserver -w
}
if ! start_wine; then
    echo "Wine did not start within its time; stopping its server and trying once more" >&2
    wineserver -k 2>/dev/null || true
    start_wine
fi
# One server for the whole run, so each test process starts quickly.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

ctest --preset mingw
