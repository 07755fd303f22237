#!/usr/bin/env bash
# Makes the Windows installer with NSIS (scripts/windows/installer.nsi) from the unpacked package.
#   scripts/windows/installer.sh <package folder (holds talvoro.exe)> <version> <icon.ico> <setup.exe>
# TALVORO_NSIS_COMPRESSOR=zlib makes it quicker and larger (lzma by default).
set -euo pipefail
source_dir=$(realpath "$1"); version=$2; icon=$(realpath "$3"); out=$(realpath -m "$4")
here=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$source_dir/talvoro.exe" ] || { echo "[installer] no talvoro.exe in $source_dir" >&2; exit 1; }
command -v makensis >/dev/null || { echo "[installer] makensis is missing (scripts/install_deps.sh windows installs nsis)" >&2; exit 1; }
rm -f "$out.part"
makensis -V2 -DVERSION="$version" -DSOURCE="$source_dir" -DICON="$icon" -DLICENSE_FILE="$here/LICENSE" \
    -DOUTFILE="$out.part" -DCOMPRESSOR="${TALVORO_NSIS_COMPRESSOR:-lzma}" "$here/scripts/windows/installer.nsi" >&2
mv "$out.part" "$out"
echo "$out"
