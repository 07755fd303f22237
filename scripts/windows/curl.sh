#!/usr/bin/env bash
# Cross-builds libcurl as a DLL from Debian's source, with the patches of Debian's own package
# (its security fixes among them): HTTP and HTTPS only, TLS through Windows' own Schannel and its
# certificate store. Prints the install prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"

CURL_VERSION=7.88.1
CURL_ORIG=curl_7.88.1.orig.tar.gz
CURL_SHA256=cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7
# The newest revision in bookworm (its point releases carry the security fixes too; the
# security suite's own revision is older). A newer revision replaces it here, with its checksum.
CURL_DEBIAN_VERSION=7.88.1-10+deb12u15
CURL_DEBIAN=curl_${CURL_DEBIAN_VERSION}.debian.tar.xz
CURL_DEBIAN_SHA256=961b78bc48492c5693e4decb352ddd176f343260a8956f48b2887874048ef23b
# The last two patches of the series make the GnuTLS and NSS variants of Debian's package; its
# main build leaves them out too.
CURL_DEBIAN_VARIANTS=(90_gnutls.patch 99_nss.patch)

recipe curl "curl $CURL_VERSION $CURL_DEBIAN_VERSION" "$0"
if [ ! -f "$prefix/.complete" ]; then
    tarball=$(debian_orig curl "$CURL_ORIG" "$CURL_SHA256")
    packaging=$(debian_file "curl=$CURL_DEBIAN_VERSION" "$CURL_DEBIAN" "$CURL_DEBIAN_SHA256")
    begin "libcurl $CURL_VERSION ($CURL_DEBIAN_VERSION)" "$tarball"
    debian_patches "$packaging" "${CURL_DEBIAN_VARIANTS[@]}"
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
