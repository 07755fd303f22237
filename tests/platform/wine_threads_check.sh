#!/usr/bin/env bash
# Builds win32_threads_check.exe with mingw-w64 and the Windows way of starting threads nobody
# waits for, and runs it under Wine in a prefix of its own. Exits 77 (skipped) when Wine or
# mingw-w64 is missing.
#   wine_threads_check.sh <platform source dir> <this test's source dir> <output dir>
set -euo pipefail
src=$1; here=$2; out=$3
. "$here/wine_prefix.sh"
need_wine_and_mingw
mkdir -p "$out"
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -I"$src/api" -I"$src/win32" -static \
    -o "$out/win32_threads_check.exe" "$here/win32_threads_check.cpp" \
    "$src/win32/background_thread.cpp" "$src/win32/thread_reaper.cpp"

wine_prefix threads
wine "$out/win32_threads_check.exe" "${TALVORO_THREADS_SECONDS:-20}"
