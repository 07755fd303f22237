#!/usr/bin/env bash
# Builds the Windows backend and one of its checks (win32_<check>_check.cpp) with mingw-w64 and
# runs the check under Wine, in a Wine prefix of its own, on the display the caller gives
# (desktop.sh); its output is kept in <output dir>/check.log. Exits 77 (skipped) when Wine is
# missing.
#   wine_backend_check.sh <platform source dir> <this test's source dir> <output dir> <check>
set -euo pipefail
src=$1; here=$2; out=$3; check=$4
if ! command -v wine >/dev/null 2>&1; then
    echo "no wine on PATH (Debian package wine64)" >&2
    exit 77
fi
"$here/mingw_check.sh" "$src" "$here" "$out" >/dev/null
cxx=$(command -v x86_64-w64-mingw32-g++-posix)
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601
       -I"$src/api" -I"$src/win32")
"$cxx" "${flags[@]}" -c "$here/win32_${check}_check.cpp" -o "$out/${check}_check.o"
objs=()
for obj in "$out"/*.o; do
    case "$(basename "$obj")" in main.o|*_check.o) ;; *) objs+=("$obj") ;; esac
done
"$cxx" -static -o "$out/win32_${check}_check.exe" "$out/${check}_check.o" "${objs[@]}" -luser32 -lkernel32

. "$here/wine_prefix.sh"
wine_prefix "$check"
wine "$out/win32_${check}_check.exe" | tee "$out/check.log"
