#!/usr/bin/env bash
# Builds win32_crash_check.exe with mingw-w64 and the cached Windows Qt, runs it under Wine in a
# prefix of its own, and checks the crash report it leaves after an access violation and after a
# return through a smashed stack, which the system cannot hand to its usual filter. Exits 77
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
# What each fault must leave: the fixed part, and the stack as far as it can be read.
check_report() {
    local fault=$1 message=$2
    local log="$out/error-$fault.log"
    rm -f "$log"
    local status=0
    wine "$out/win32_crash_check.exe" "$(winepath -w "$log")" "$fault" 2>"$out/stderr.txt" || status=$?
    if [ "$status" != 1 ]; then
        echo "$fault: the check ended with $status, not 1; its standard error:" >&2
        cat "$out/stderr.txt" >&2
        exit 1
    fi
    for want in '^=== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ===$' '^Kind: fatal exception$' \
        "^Message: $message" '^Thread: [0-9]+$' '^Stack:$' '^  #0 '; do
        if ! grep -Eq "$want" "$log" 2>/dev/null; then
            echo "$fault: the crash log lacks a line like $want; it holds:" >&2
            cat "$log" >&2 2>/dev/null || echo "(no log)" >&2
            exit 1
        fi
    done
    echo "$fault: crash report written:"
    cat "$log"
}
check_report null 'EXCEPTION_ACCESS_VIOLATION .*, writing 0x0$'
check_report smashed 'EXCEPTION_'
