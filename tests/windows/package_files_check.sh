#!/usr/bin/env bash
# What the Windows package carries besides the program's code, read from the files themselves
# with the cross binutils: talvoro.exe's version information (the project's version), its
# manifest and its icon at every size; binaries without symbols whose kept .debug files name
# the program's frames with source lines; and the licence texts in the zip. Exits 77 (skipped)
# when the package or the cross binutils are missing.
#   package_files_check.sh <build-windows folder> <project version>
set -euo pipefail
wbuild=$1; version=$2
zip="$wbuild/talvoro-windows-x64.zip"
dir="$wbuild/talvoro-windows-x64/talvoro"
symbols="$wbuild/talvoro-windows-x64-symbols"
triple=x86_64-w64-mingw32
if [ ! -f "$zip" ] || [ ! -f "$dir/talvoro.exe" ]; then
    echo "no Windows package at '$zip': scripts/setup.sh windows makes it" >&2; exit 77
fi
command -v $triple-windres >/dev/null || { echo "$triple-windres is missing (binutils-mingw-w64-x86-64)" >&2; exit 77; }
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The resources as windres writes them back as a script; the manifest's quotes come out doubled.
rc=$(mktemp); trap 'rm -f "$rc"' EXIT
$triple-windres -J coff -i "$dir/talvoro.exe" -O rc -o "$rc"
IFS=. read -r major minor patch <<<"$version"
for want in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
    'VALUE "OriginalFilename", "talvoro.exe"' 'VALUE "ProductName", "Talvoro"' 'VALUE "CompanyName", "Talvoro"' \
    'VALUE "FileDescription", "Talvoro' 'VALUE "LegalCopyright", "Copyright' \
    '1 24 /* RT_MANIFEST */' 'requestedExecutionLevel level=""asInvoker""' \
    '>PerMonitorV2, PerMonitor</dpiAwareness>' 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' \
    'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""' '>UTF-8</activeCodePage>' \
    '1 14 /* RT_GROUP_ICON */'; do
    grep -qF -- "$want" "$rc" || fail "talvoro.exe's resources lack: $want"
done
# The icon group's sizes in its entries' width bytes, octal as windres writes them (0 is 256).
for size in 020:16 030:24 040:32 060:48 100:64 200:128 000:256; do
    grep -qF "\"\\${size%%:*}\\${size%%:*}\\000\\000\", 1, 32" "$rc" || fail "the icon has no ${size#*:} px image"
done

# Stripped binaries, each with a .debug file that it names.
while read -r f; do
    name=$(basename "$f")
    [ -z "$($triple-nm "$f" 2>/dev/null)" ] || fail "$name keeps its symbols"
    ! $triple-objdump -h "$f" | grep -q ' \.debug_' || fail "$name keeps debugging sections"
    [ -f "$symbols/$name.debug" ] || fail "no $name.debug beside the build"
    # the link: the file's name, NUL-padded, then its CRC (objdump's hex columns, made bytes)
    hex=$($triple-objdump -s -j .gnu_debuglink "$f" | sed -n 's/^ [0-9a-f]* \(\([0-9a-f]\{2,8\} \)\{1,4\}\).*/\1/p' | tr -d ' \n')
    linked=$(printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")" | tr '\0' '\n' | head -1)
    [ "$linked" = "$name.debug" ] || fail "$name names '$linked', not its .debug file"
done < <(find "$dir" -name '*.exe' -o -name '*.dll')

# A frame as the crash report gives it (talvoro.exe+0x<offset>) resolves as the README says.
debug="$symbols/talvoro.exe.debug"
base=$($triple-objdump -p "$debug" | sed -n 's/^ImageBase\s*//p')
address=$($triple-nm "$debug" | sed -n 's/^\([0-9a-f]*\) T _ZN7talvoro12run_selftestEv$/\1/p')
if [ -z "$address" ]; then
    fail "talvoro.exe.debug has no symbol for talvoro::run_selftest"
else
    offset=$((0x$address - 0x$base + 8))
    where=$($triple-addr2line -f -C -i -e "$debug" "$(printf '0x%x' $((0x$base + offset)))")
    case "$where" in
        *"talvoro::run_selftest()"*selftest.cpp:[0-9]*) ;;
        *) fail "talvoro.exe+$(printf '0x%x' $offset) resolves to '$where', not to talvoro::run_selftest in selftest.cpp" ;;
    esac
fi

# Every licence text, in the zip, none empty.
list=$(cmake -E tar tvf "$zip")
for text in Talvoro Qt-NOTICE Qt-copyright LGPL-3 GPL-3 libcurl PortAudio nlohmann-json whisper.cpp llama.cpp \
    MinGW-GCC-runtime MinGW-w64-winpthreads; do
    grep -qE " talvoro/licenses/$text\.txt$" <<<"$list" || fail "the zip lacks licenses/$text.txt"
    [ -s "$dir/licenses/$text.txt" ] || fail "licenses/$text.txt is empty"
done
grep -q 'Runtime Library Exception' "$dir/licenses/MinGW-GCC-runtime.txt" || fail "the GCC runtime's text lacks its exception"
grep -qE 'source package qt6-base, version [0-9]' "$dir/licenses/Qt-NOTICE.txt" || fail "the Qt notice names no source version"

[ "$failed" = 0 ] && echo "the package's version, manifest, icon, symbols and licences are in place"
exit "$failed"
