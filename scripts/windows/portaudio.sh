#!/usr/bin/env bash
# Cross-builds PortAudio as a DLL from Debian's source, with the WASAPI and MME host APIs.
# Prints the install prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"

PA_VERSION=19.6.0
PA_ORIG=portaudio19_19.6.0.orig.tar.gz
PA_SHA256=f5a21d7dcd6ee84397446fa1fa1a0675bb2e8a4a6dceb4305a8404698d8d1513
patchfile="$recipes/portaudio-mingw.patch"

recipe portaudio "portaudio $PA_VERSION" "$0" "$patchfile"
if [ ! -f "$prefix/.complete" ]; then
    tarball=$(debian_orig portaudio19 "$PA_ORIG" "$PA_SHA256")
    begin "PortAudio $PA_VERSION" "$tarball"
    step patch patch -d "$work/src" -p1 -i "$patchfile"
    step configure cmake -S "$work/src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DPA_USE_WASAPI=ON -DPA_USE_WMME=ON -DPA_USE_DS=OFF -DPA_USE_WDMKS=OFF -DPA_USE_ASIO=OFF
    step build cmake --build "$work/build" -j "$jobs" --target portaudio
    step install cmake --install "$work/build"
    finish
fi
echo "$prefix"
