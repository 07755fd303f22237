#!/usr/bin/env bash
# Packs the cross-built program into a zip that runs on a Windows machine as it is unpacked:
# talvoro.exe, every DLL it loads that is not part of Windows (found by following the import
# tables through the dependency folders and the MinGW runtime), the Windows platform plugin and
# the native widget style, and licenses/ with the texts of all of them. Nothing else.
# The binaries are stripped of their symbols; what a crash report's addresses are resolved with
# stays beside the zip, not shipped: <zip without .zip>-symbols/<file>.debug for each of them.
# The unpacked tree stays too, in <zip without .zip>/talvoro, for the installer.
#   scripts/windows/package.sh <talvoro.exe> <zip> <dependency root>...
set -euo pipefail
exe=$1; zip=$(realpath -m "$2"); shift 2
here=$(cd "$(dirname "$0")/../.." && pwd)
triple=x86_64-w64-mingw32
objdump=$triple-objdump
strip=$triple-strip

# Where DLLs are looked for: the dependencies' bin folders, then the MinGW runtime.
search=()
for root in "$@"; do [ -d "$root/bin" ] && search+=("$root/bin"); done
gcc_dir=$(dirname "$($triple-gcc-posix -print-libgcc-file-name)")
search+=("$gcc_dir" "/usr/$triple/lib" "/usr/$triple/bin")
qt_plugins=""
for root in "$@"; do [ -d "$root/plugins/platforms" ] && qt_plugins="$root/plugins"; done
[ -n "$qt_plugins" ] || { echo "[package] no Qt plugins among the roots" >&2; exit 1; }

stage=${zip%.zip}
symbols=$stage-symbols
dir="$stage/talvoro"
rm -rf "$stage" "$symbols"
mkdir -p "$dir/platforms" "$dir/styles" "$symbols"
cp "$exe" "$dir/talvoro.exe"
cp "$qt_plugins/platforms/qwindows.dll" "$dir/platforms/"
cp "$qt_plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"

find_dll() {  # the path of a DLL by its name (case-insensitive), or nothing: a system DLL
    local d
    for d in "${search[@]}"; do
        local hit; hit=$(find "$d" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [ -n "$hit" ] && { echo "$hit"; return 0; }
    done
    return 0
}

# Follows the imports of everything packed until no new DLL turns up.
queue=("$dir/talvoro.exe" "$dir/platforms/qwindows.dll" "$dir/styles/qwindowsvistastyle.dll")
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}; queue=("${queue[@]:1}")
    while read -r name; do
        [ -e "$dir/$name" ] && continue
        path=$(find_dll "$name")
        [ -n "$path" ] || continue
        cp "$path" "$dir/$name"
        queue+=("$dir/$name")
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Each binary's debugging information and symbols go to its .debug file, which the stripped
# binary names (a debugger finds it by that link, addr2line is given it).
find "$dir" -name '*.exe' -o -name '*.dll' | while read -r f; do
    debug="$symbols/$(basename "$f").debug"
    $triple-objcopy --only-keep-debug "$f" "$debug"
    "$strip" --strip-all "$f"
    (cd "$symbols" && $triple-objcopy --add-gnu-debuglink="$(basename "$debug")" "$f")
done
"$here/scripts/windows/licenses.sh" "$dir/licenses"
rm -f "$zip.part"
(cd "$stage" && cmake -E tar cf "$zip.part" --format=zip talvoro)
mv "$zip.part" "$zip"
(cd "$dir" && find . -type f | sort | sed 's|^\./|[package] |') >&2
echo "$zip"
