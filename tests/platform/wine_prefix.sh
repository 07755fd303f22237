# Sourced by the Wine checks: a booted Wine prefix of their own, removed with its server when the
# script ends.
#   wine_prefix <name>
wine_prefix() {
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/talvoro-wine-$1.XXXXXX")
    trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1
}
