#!/usr/bin/env bash
# Cross-builds Qt's base modules (Core, Gui, Widgets, Network and the Windows platform plugin) from
# Debian's qtbase source, with the build machine's Qt of the same version for moc, rcc and uic.
# Prints the install prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"

QT_VERSION=6.4.2
QT_ORIG=qt6-base_6.4.2+dfsg.orig.tar.xz
QT_SHA256=4f14b89a9463a540fd84a6718b8519a2297119b454ef547721015a9e9019ae9e

recipe qt "qtbase $QT_VERSION" "$0"
if [ ! -f "$prefix/.complete" ]; then
    # The host tools must be the very same Qt version as the target libraries.
    host_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' \
        "$host_qt_cmake/Qt6CoreTools/Qt6CoreToolsConfigVersionImpl.cmake" 2>/dev/null || true)
    [ "$host_version" = "$QT_VERSION" ] ||
        { log "the build machine's Qt is '${host_version:-missing}', Qt $QT_VERSION is needed"; exit 1; }
    tarball=$(debian_orig qt6-base "$QT_ORIG" "$QT_SHA256")
    begin "Qt $QT_VERSION" "$tarball"
    mkdir -p "$work/build"
    # Only what the program uses (Network for the local socket that finds a running copy, without
    # TLS); the image libraries, fonts shaping and regular expressions
    # come from Qt's bundled copies. Debian's tarball leaves out the tablet header, so tablet
    # events are off. The regular expressions run without their JIT: its per-thread stacks are
    # thread_local objects with destructors, which MinGW's runtime can crash on at thread exit.
    (cd "$work/build" && step configure "$work/src/configure" \
        -prefix "$prefix" -release -shared -xplatform win32-g++ -qt-host-path "$host_qt" \
        -nomake tests -nomake examples \
        -no-opengl -no-dbus -no-icu -no-feature-vulkan -no-feature-tabletevent \
        -no-feature-sql -no-openssl -no-feature-testlib -no-feature-printsupport \
        -no-feature-concurrent -no-feature-xml \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_qt_cmake" \
           -DCMAKE_C_FLAGS=-DPCRE2_DISABLE_JIT)
    step build cmake --build "$work/build" -j "$jobs"
    step install cmake --install "$work/build"
    finish
fi
echo "$prefix"
