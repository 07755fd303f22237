#!/usr/bin/env bash
# Cross-builds, on this Linux machine, what the Windows program needs: Qt (Core, Gui, Widgets and
# the Windows platform plugin), PortAudio (WASAPI and MME), libcurl (Schannel), the engines and
# the JSON headers. Each is pinned by checksum and built once into the cache (TALVORO_CACHE,
# default ~/.cache/talvoro) under a key of its version and recipe; TALVORO_JOBS sets the
# parallelism. Logs go to "$cache/logs".
# Prints on its last line a CMake initial-cache file that points a build at them:
#   cmake -C <file> -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/windows/common.sh"

qt=$("$here/scripts/windows/qt.sh" | tail -1)
portaudio=$("$here/scripts/windows/portaudio.sh" | tail -1)
curl=$("$here/scripts/windows/curl.sh" | tail -1)
engines=$("$here/scripts/windows/engines.sh" | tail -1)
json=$("$here/scripts/windows/json.sh" | tail -1)

roots="$qt;$portaudio;$curl;$engines;$json"
deps="$cache/win-deps-$(echo "$roots" | sha256sum | cut -c1-16).cmake"
cat >"$deps.part" <<CMAKE
# The Windows dependencies built by scripts/windows.sh; use with its toolchain file.
set(CMAKE_FIND_ROOT_PATH "$roots" CACHE STRING "")
set(QT_HOST_PATH "$host_qt" CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR "$host_qt_cmake" CACHE PATH "")
set(TALVORO_ENGINES "$engines" CACHE PATH "")
CMAKE
mv "$deps.part" "$deps"
echo "$deps"
