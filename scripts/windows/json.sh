#!/usr/bin/env bash
# The JSON library is header-only: the build machine's Debian package serves Windows too. Its
# headers and CMake package are copied into a prefix of their own, so that the cross-build can
# reach them without seeing the rest of the build machine's headers.
# Prints the prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"

JSON_PKG=nlohmann-json3-dev
version=$(dpkg-query -W -f='${Version}' "$JSON_PKG" 2>/dev/null) ||
    { log "$JSON_PKG is not installed (scripts/install_deps.sh installs it)"; exit 1; }

recipe json "$JSON_PKG $version" "$0"
if [ ! -f "$prefix/.complete" ]; then
    begin "$JSON_PKG $version"
    mkdir -p "$work/out/include" "$work/out/share/cmake"
    cp -r /usr/include/nlohmann "$work/out/include/"
    cp -r /usr/share/cmake/nlohmann_json "$work/out/share/cmake/"
    rm -rf "$prefix"; mv "$work/out" "$prefix"
    finish
fi
echo "$prefix"
