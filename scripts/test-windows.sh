#!/usr/bin/env bash
# Builds the Windows x64 DLL, tool and test suite with mingw-w64 (the mingw
# preset) and runs the suite under Wine through CTest, in a Wine prefix of
# its own inside the build tree. The tool's JSON is compared with the Linux
# build's, and the folder of awkward attachment names that the Linux build's
# fixture writes is read by the Windows tool; both Linux programs are built
# first when they are missing.
#   scripts/test-windows.sh
set -euo pipefail

cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows

# The Linux build the Windows one is compared with: VORN_LINUX_BUILD_DIR, or
# the release preset's, built here when it is missing.
linux_build="${VORN_LINUX_BUILD_DIR:-$PWD/build/release}"  # the release preset's binaryDir
linux_tool="$linux_build/tools/vorn-extract/vorn-extract"
linux_fixture="$linux_build/tests/vorn_attachment_names_fixture"
if [ ! -x "$linux_tool" ] || [ ! -x "$linux_fixture" ]; then
    if [ -n "${VORN_LINUX_BUILD_DIR:-}" ]; then
        echo "$0: no Linux build of the tool and its fixture in $linux_build" >&2
        exit 1
    fi
    cmake --preset release >&2
    cmake --build --preset release --target vorn-extract vorn_attachment_names_fixture >&2
fi

cmake --preset mingw -DVORN_LINUX_TOOL="$linux_tool" -DVORN_LINUX_FIXTURE="$linux_fixture"
cmake --build --preset mingw

export WINEPREFIX="$PWD/build/mingw/wineprefix" WINEDEBUG=-all
# No display and no Mono or Gecko: a prefix for console programs only.
export DISPLAY="" WINEDLLOVERRIDES="mscoree,mshtml="

# One server for the whole run, started before the prefix is made: Wine's
# services then live with it, their output on /dev/null, and no test (nor the
# listing of the tests) starts one that would hold CTest's pipe open. Making
# the prefix is the one step that can hang without a test at fault: it gets
# a second try after the server is stopped. A failing test is never retried.
start_wine() {
    wineserver -p 2>/dev/null || true  # fails only when one runs already
    timeout 300 wineboot -i >/dev/null 2>&1
}
if ! start_wine; then
    echo "Wine did not start within its time; stopping its server and trying once more" >&2
    wineserver -k 2>/dev/null || true
    start_wine
fi
trap 'wineserver -k 2>/dev/null || true' EXIT

ctest --preset mingw
