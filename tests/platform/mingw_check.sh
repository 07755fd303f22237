#!/usr/bin/env bash
# Cross-compiles the Windows platform backend with mingw-w64 and links it into a small program,
# so that it keeps building although it cannot run here.
#   mingw_check.sh <platform source dir> <this test's source dir> <output dir>
set -euo pipefail
src=$1; here=$2; out=$3
cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
if [ -z "$cxx" ]; then
    echo "x86_64-w64-mingw32-g++-posix is missing (Debian package g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
mkdir -p "$out"
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601
       -I"$src/api" -I"$src/win32")
objs=()
for f in win32/win32_platform.cpp win32/win32_text.cpp win32/keyboard_hook.cpp win32/keystrokes.cpp \
         win32/clipboard.cpp win32/key_taker.cpp win32/hook_watchdog.cpp win32/altgr.cpp win32/key_layout.cpp win32/vk_map.cpp win32/chord.cpp win32/processor_cores.cpp win32/memory_allocator.cpp \
         null/null_platform.cpp; do
    obj="$out/$(basename "$f" .cpp).o"
    "$cxx" "${flags[@]}" -c "$src/$f" -o "$obj"
    objs+=("$obj")
done
"$cxx" "${flags[@]}" -c "$here/win32_link_main.cpp" -o "$out/main.o"
"$cxx" -static -o "$out/talvoro_platform_check.exe" "$out/main.o" "${objs[@]}" -luser32 -lkernel32
echo "built $out/talvoro_platform_check.exe"
