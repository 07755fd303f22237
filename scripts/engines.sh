#!/usr/bin/env bash
# Fetches the pinned speech and language-model engine sources from the npm registry, checks them
# against their published integrity values and builds them once into a cache outside the clone.
# Prints the install prefix on its last line.
#   scripts/engines.sh [--cuda]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${TALVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvoro}
jobs=${TALVORO_JOBS:-$(nproc)}
cuda=OFF
[ "${1:-}" = "--cuda" ] && cuda=ON

source "$here/scripts/engine_sources.sh"

log() { echo "[engines] $*" >&2; }

mkdir -p "$cache"
engine_sources

# The build is keyed by the pinned versions, our patches, the build recipe and its flags.
key=$( { echo "$LLAMA_PKG $WHISPER_PKG cuda=$cuda"; cat "$here/third_party/engines/CMakeLists.txt" \
         "$ENGINE_PATCHES/SHA256SUMS"; } |
       sha256sum | cut -c1-16)
prefix="$cache/engines-$key"
if [ ! -f "$prefix/.complete" ]; then
    build="$cache/build-$key"
    log "building engines into $prefix ($jobs jobs)"
    cmake -S "$here/third_party/engines" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLLAMA_SRC="$LLAMA_SRC" -DWHISPER_SRC="$WHISPER_SRC" -DTALVORO_CUDA=$cuda \
        -DCMAKE_INSTALL_PREFIX="$prefix" >"$cache/configure-$key.log" 2>&1 ||
        { cat "$cache/configure-$key.log" >&2; exit 1; }
    cmake --build "$build" -j "$jobs" >"$cache/build-$key.log" 2>&1 ||
        { tail -50 "$cache/build-$key.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    # Test data that the package carries beside the sources.
    mkdir -p "$prefix/share/talvoro"
    cp "$WHISPER_SRC/bindings/go/samples/jfk.wav" "$prefix/share/talvoro/jfk.wav"
    cp "$WHISPER_SRC/models/download-ggml-model.sh" "$prefix/share/talvoro/"
    cp -r "$LLAMA_SRC/models" "$prefix/share/talvoro/llama-models" 2>/dev/null || true
    touch "$prefix/.complete"
    rm -rf "$build"
fi
echo "$prefix"
