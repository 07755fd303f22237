#!/usr/bin/env bash
# Writes the licence texts of the Windows package into a folder: Talvoro's own, and those of every
# component the package ships or links in (Qt with its LGPL notice and where its source is,
# libcurl, PortAudio, the JSON library, the two engines, the MinGW runtime). The texts come from
# the build machine's Debian packages of the same sources and from the engines' sources.
#   scripts/windows/licenses.sh <folder>
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$here/scripts/engine_sources.sh"
out=$1
mkdir -p "$out"

# The Debian package whose copyright file covers a component, and its source's exact version.
debian_copyright() {  # debian_copyright <binary package> <file to write>
    local pkg=$1 dest=$2 doc="/usr/share/doc/$1/copyright" source
    [ -f "$doc" ] || { log "$doc is missing (scripts/install_deps.sh installs $pkg)"; exit 1; }
    source=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$pkg")
    { echo "Debian's copyright file for $pkg (source package $source):"; echo; cat "$doc"; } >"$dest"
}
common_license() {  # common_license <name>: one of the long texts Debian's copyright files refer to
    cp "/usr/share/common-licenses/$1" "$out/$1.txt"
}
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }

cp "$here/LICENSE" "$out/Talvoro.txt"

# Qt: the DLLs are built unmodified from Debian's upstream tarball (scripts/windows/qt.sh), whose
# pins give the exact source.
qt_version=$(sed -n 's/^QT_VERSION=//p' "$here/scripts/windows/qt.sh")
qt_orig=$(sed -n 's/^QT_ORIG=//p' "$here/scripts/windows/qt.sh")
qt_sha=$(sed -n 's/^QT_SHA256=//p' "$here/scripts/windows/qt.sh")
qt_debian=$(source_version libqt6core6)
cat >"$out/Qt-NOTICE.txt" <<EOF
Talvoro uses the Qt toolkit, version $qt_version (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll,
Qt6Network.dll, platforms/qwindows.dll, styles/qwindowsvistastyle.dll), under the GNU Lesser
General Public License version 3 (LGPL-3.txt, which adds to the GNU General Public License
version 3 in GPL-3.txt). Qt is copyright The Qt Company Ltd. and other contributors; the
parts of Qt and the libraries bundled in it are listed with their licences in
Qt-copyright.txt.

Qt is linked dynamically: you may replace these DLLs with your own build of Qt $qt_version
made with the same MinGW-w64 compiler, and Talvoro will use it.

The source of these DLLs is Debian's source package qt6-base, version $qt_debian,
unmodified: its upstream tarball $qt_orig (SHA-256 $qt_sha),
  apt-get source qt6-base=$qt_debian
  https://snapshot.debian.org/package/qt6-base/$qt_debian/
  https://sources.debian.org/src/qt6-base/$qt_debian/
It is configured and built as Talvoro's build script scripts/windows/qt.sh says (in Talvoro's
source). On request the Talvoro authors give the same source for at least three years from the
release that ships these DLLs.
EOF
debian_copyright libqt6core6 "$out/Qt-copyright.txt"
for text in LGPL-3 GPL-3 GPL-2 Apache-2.0; do common_license "$text"; done

debian_copyright libcurl4 "$out/libcurl.txt"
debian_copyright libportaudio2 "$out/PortAudio.txt"
debian_copyright nlohmann-json3-dev "$out/nlohmann-json.txt"
# libstdc++ and libgcc (GPL-3 with the GCC Runtime Library Exception, in the file), winpthreads
debian_copyright gcc-mingw-w64-x86-64-posix-runtime "$out/MinGW-GCC-runtime.txt"
debian_copyright mingw-w64-x86-64-dev "$out/MinGW-w64-winpthreads.txt"

engine_sources
for engine in "whisper.cpp:$WHISPER_SRC:$WHISPER_PKG" "llama.cpp:$LLAMA_SRC:$LLAMA_PKG"; do
    IFS=: read -r label tree pkg <<<"$engine"
    [ -f "$tree/LICENSE" ] || { log "$tree has no LICENSE"; exit 1; }
    { echo "$label (with ggml), as the npm package $pkg carries it:"; echo; cat "$tree/LICENSE"; } >"$out/$label.txt"
done
