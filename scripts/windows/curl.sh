#!/usr/bin/env bash
# Cross-builds libcurl as a DLL from Debian's source: HTTP and HTTPS only, TLS through Windows'
# own Schannel and its certificate store. Prints the install prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"

CURL_VERSION=7.88.1
CURL_ORIG=curl_7.88.1.orig.tar.gz
CURL_SHA256=cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7

recipe curl "curl $CURL_VERSION" "$0"
if [ ! -f "$prefix/.complete" ]; then
    tarball=$(debian_orig curl "$CURL_ORIG" "$CURL_SHA256")
    begin "libcurl $CURL_VERSION" "$tarball"
    # No CA bundle or path: left to itself the build would bake in the build machine's.
    step configure cmake -S "$work/src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DPICKY_COMPILER=OFF -DHTTP_ONLY=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
        -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF
    step build cmake --build "$work/build" -j "$jobs"
    step install cmake --install "$work/build"
    finish
fi
echo "$prefix"
