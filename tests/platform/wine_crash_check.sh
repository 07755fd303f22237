#!/usr/bin/env bash
# Builds win32_crash_check.exe with mingw-w64 and the cached Windows Qt, runs it under Wine in a
# prefix of its own, and checks the crash report it leaves after an access violation. Exits 77
# (skipped) when Wine, mingw-w64 or the Windows Qt is missing.
#   wine_crash_check.sh <platform source dir> <this test's source dir> <output dir>
set -euo pipefail
src=$1; here=$2; out=$3
. "$here/wine_prefix.sh"
need_wine_and_mingw
qt=$(ls -d "$HOME"/.cache/talvoro/win-qt-* 2>/dev/null | head -1 || true)
if [ -z "$qt" ] || [ ! -f "$qt/bin/Qt6Core.dll" ]; then
    echo "the cached Windows Qt (scripts/setup.sh windows) is missing" >&2
    exit 77
fi
mkdir -p "$out"
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -I"$src/api" -I"$src/win32" -I"$qt/include" \
    -I"$qt/include/QtCore" -o "$out/win32_crash_check.exe" "$here/win32_crash_check.cpp" \
    "$src/win32/process_hooks.cpp" -L"$qt/lib" -lQt6Core
# Qt's own runtime, the compiler's, beside the program.
cp "$qt/bin/Qt6Core.dll" "$out/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$cxx" -print-file-name="$dll")" "$out/"
done

wine_prefix crash
log="$out/error.log"
rm -f "$log"
status=0
wine "$out/win32_crash_check.exe" "$(winepath -w "$log")" 2>"$out/stderr.txt" || status=$?
if [ "$status" != 1 ]; then
    echo "the check ended with $status, not 1; its standard error:" >&2
    cat "$out/stderr.txt" >&2
    exit 1
fi
for want in '^=== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ===$' '^Kind: fatal exception$' \
    '^Message: EXCEPTION_ACCESS_VIOLATION .*, writing 0x0$' '^Thread: [0-9]+$' '^Stack:$' '^  #1 '; do
    if ! grep -Eq "$want" "$log" 2>/dev/null; then
        echo "the crash log lacks a line like $want; it holds:" >&2
        cat "$log" >&2 2>/dev/null || echo "(no log)" >&2
        exit 1
    fi
done
echo "crash report written:"
cat "$log"
