# Sourced by the Wine checks: the tools they need, and a booted Wine prefix of their own, removed
# with its server when the script ends.
#   need_wine_and_mingw        exits 77 (skipped) when Wine or mingw-w64 is missing; else sets cxx
#   wine_prefix <name>
need_wine_and_mingw() {
    if ! command -v wine >/dev/null 2>&1; then
        echo "no wine on PATH (Debian package wine64)" >&2
        exit 77
    fi
    cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
    if [ -z "$cxx" ]; then
        echo "x86_64-w64-mingw32-g++-posix is missing (Debian package g++-mingw-w64-x86-64-posix)" >&2
        exit 77
    fi
}

wine_prefix() {
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/talvoro-wine-$1.XXXXXX")
    trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1
}
