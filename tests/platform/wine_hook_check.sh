#!/usr/bin/env bash
# Builds the Windows backend and win32_hook_check.exe with mingw-w64 and runs the check under
# Wine, in a Wine prefix of its own, on the display the caller gives (desktop.sh), and checks
# that the hook's watchdog stayed calm. Exits 77 (skipped) when Wine is missing.
#   wine_hook_check.sh <platform source dir> <this test's source dir> <output dir>
set -euo pipefail
src=$1; here=$2; out=$3
if ! command -v wine >/dev/null 2>&1; then
    echo "no wine on PATH (Debian package wine64)" >&2
    exit 77
fi
"$here/mingw_check.sh" "$src" "$here" "$out" >/dev/null
cxx=$(command -v x86_64-w64-mingw32-g++-posix)
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601
       -I"$src/api" -I"$src/win32")
"$cxx" "${flags[@]}" -c "$here/win32_hook_check.cpp" -o "$out/hook_check.o"
objs=()
for obj in "$out"/*.o; do
    case "$(basename "$obj")" in main.o|hook_check.o) ;; *) objs+=("$obj") ;; esac
done
"$cxx" -static -o "$out/win32_hook_check.exe" "$out/hook_check.o" "${objs[@]}" -luser32 -lkernel32

. "$here/wine_prefix.sh"
wine_prefix hook
wine "$out/win32_hook_check.exe" | tee "$out/check.log"
# The hook stayed quiet for seconds while the handler was busy, with no key held: that is no
# lost hook, and the watchdog must not take it for one.
if grep -q "installed again" "$out/check.log"; then
    echo "FAILED: the watchdog installed a hook again that had not been lost" >&2
    exit 1
fi
