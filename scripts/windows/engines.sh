#!/usr/bin/env bash
# Cross-builds the speech and language-model engines for Windows from the same pinned sources
# and the same recipe and patches as the native build: static libraries over one shared ggml.
# Prints the install prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$here/scripts/engine_sources.sh"

compat="$recipes/mingw_compat.h"
recipe engines "$LLAMA_PKG $WHISPER_PKG" "$0" "$here/third_party/engines/CMakeLists.txt" "$compat" \
    "$ENGINE_PATCHES/SHA256SUMS"
if [ ! -f "$prefix/.complete" ]; then
    engine_sources
    begin "the engines ($LLAMA_PKG, $WHISPER_PKG)"
    # ggml's own thread pool rather than OpenMP's: no runtime DLL to ship, and OpenMP's threads
    # ran many times slower under Wine.
    step configure cmake -S "$here/third_party/engines" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DLLAMA_SRC="$LLAMA_SRC" -DWHISPER_SRC="$WHISPER_SRC" -DGGML_OPENMP=OFF -DGGML_CCACHE=OFF \
        -DCMAKE_C_FLAGS="-include $compat"
    step build cmake --build "$work/build" -j "$jobs"
    step install cmake --install "$work/build"
    finish
fi
echo "$prefix"
