# Shared by the scripts that cross-build the Windows dependencies; sourced, not run.
# Each dependency is built once into "$cache/win-<name>-<key>", where the key covers its pinned
# version and everything of its recipe, and is marked finished by a .complete file.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cache=${TALVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvoro}
jobs=${TALVORO_JOBS:-$(nproc)}
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
recipes="$here/third_party/windows"
# moc, rcc and uic come from the build machine's Qt, which must be the target's version
host_qt=/usr
host_qt_cmake=/usr/lib/x86_64-linux-gnu/cmake
logs="$cache/logs"
mkdir -p "$cache/src" "$logs"

log() { echo "[windows] $*" >&2; }

# Runs a step with its output in a log file; on failure shows the log's first errors and its
# tail, and stops.
quiet() {  # quiet <log> <command...>
    local out=$1; shift
    "$@" >"$out" 2>&1 && return 0
    log "failed: $*"
    grep -m 20 -E 'error:|Error|FAILED:|undefined reference' "$out" >&2 || true
    log "...its last lines:"; tail -15 "$out" >&2
    log "full log: $out"; exit 1
}

# Names the build of one dependency: its key covers the given words (the pinned version), the
# toolchain and the given recipe files, so that any change to them gives a new build. Sets $key
# and $prefix.
recipe() {  # recipe <name> <words> <file...>
    name=$1; local words=$2; shift 2
    key=$({ echo "$words"; cat "$toolchain" "$@"; } | sha256sum | cut -c1-16)
    prefix="$cache/win-$name-$key"
}

# Starts building the named dependency in a fresh work folder ($work), with its sources in
# $work/src (unpacked from the tarball, when one is given).
begin() {  # begin <label> [tarball]
    label=$1
    work="$cache/win-build-$name-$key"
    log "building $label for Windows into $prefix ($jobs jobs)"
    start=$(date +%s)
    rm -rf "$work"; mkdir -p "$work/src"
    [ -z "${2:-}" ] || tar xf "$2" -C "$work/src" --strip-components=1
}

# One step of the build, with its output in "$logs/win-<name>-<key>-<step>.log".
step() {  # step <step> <command...>
    local what=$1; shift
    quiet "$logs/win-$name-$key-$what.log" "$@"
}

# Marks the build finished with how long it took, and tells the same.
finish() {
    local secs=$(( $(date +%s) - start ))
    rm -rf "$work"
    echo "built in ${secs} s with $jobs jobs" >"$prefix/.complete"
    log "$label built in $((secs / 60)) min $((secs % 60)) s ($(du -sh "$prefix" | cut -f1))"
}

# Debian's source packages through apt, with a private list of source indexes under the cache:
# the system's configuration stays as it is and its apt lock is not taken. The source lines are
# made from the system's own entries for its release, so the same mirror serves them.
_apt_opts=()
_debian_sources_ready() {
    [ ${#_apt_opts[@]} -gt 0 ] && return 0
    local dir="$cache/apt" codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/parts"
    {
        # one-line entries: "deb [options] URI suite components..."
        sed -n "s/^deb\(  *\[[^]]*\]\)\?  *\([^ ]*\)  *$codename  .*/deb-src\1 \2 $codename main/p" \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    } | sort -u >"$dir/sources.list"
    # deb822 entries: each stanza of Types: deb that names the release becomes one for its sources
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v rel="$codename" '
            function flush() {
                if (deb && suite) {
                    print "Types: deb-src"; print "URIs: " uris; print "Suites: " rel
                    print "Components: main"; if (key != "") print "Signed-By: " key; print ""
                }
                deb = suite = 0; uris = key = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
            /^Suites:/ { n = split($0, s, /[ \t]+/); for (i = 2; i <= n; i++) if (s[i] == rel) suite = 1 }
            /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); key = $0 }
            END { flush() }' "$f"
    done >"$dir/parts/release-src.sources"
    if [ ! -s "$dir/sources.list" ] && [ ! -s "$dir/parts/release-src.sources" ]; then
        log "no apt entry for Debian $codename found to take the source packages from"; exit 1
    fi
    _apt_opts=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/parts"
               -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir" -o "Dir::Cache::archives=$dir/archives")
    # as root apt would hand downloads to its own user, who cannot write into a home folder
    [ "$(id -u)" = 0 ] && _apt_opts+=(-o APT::Sandbox::User=root)
    if [ ! -f "$dir/lists/.updated" ] || [ -n "$(find "$dir/lists/.updated" -mtime +7)" ]; then
        quiet "$dir/update.log" apt-get "${_apt_opts[@]}" update
        touch "$dir/lists/.updated"
    fi
}

# Fetches one file of a Debian source package (its upstream tarball, its packaging) and checks
# it against its pin. "<package>=<version>" asks for that revision; apt finds it in the release.
debian_file() {  # debian_file <source package>[=<version>] <file name> <sha256>; prints its path
    local pkg=$1 name=$2 want=$3 dest="$cache/src/$2" tmp got
    if [ ! -f "$dest" ]; then
        _debian_sources_ready
        tmp=$(mktemp -d "$cache/src/apt.XXXXXX")
        (cd "$tmp" && quiet "$tmp/source.log" apt-get "${_apt_opts[@]}" source --download-only "$pkg")
        [ -f "$tmp/$name" ] || { log "$pkg did not bring $name: $(ls "$tmp" | tr '\n' ' ')"; exit 1; }
        mv "$tmp/$name" "$dest.part"; rm -rf "$tmp"
        mv "$dest.part" "$dest"
    fi
    got=$(sha256sum "$dest" | cut -d' ' -f1)
    [ "$got" = "$want" ] || { log "$dest has sha256 $got, not the pinned $want; delete it"; exit 1; }
    echo "$dest"
}

# Fetches the upstream tarball of a Debian source package and checks it against its pin.
debian_orig() {  # debian_orig <source package> <orig tarball name> <sha256>; prints its path
    debian_file "$@"
}

# Applies the patch series of a Debian packaging tarball to the sources in $work/src, in the
# series' order and without fuzz, as Debian's own build does; the patches named after the
# tarball are left out (those Debian applies only for other variants of the package).
debian_patches() {  # debian_patches <debian.tar.xz> [patch to leave out...]
    local tarball=$1 dir="$work/debian" series patch; shift
    mkdir -p "$dir"
    tar xf "$tarball" -C "$dir"
    series="$dir/debian/patches/series"
    [ -f "$series" ] || { log "$tarball has no debian/patches/series"; exit 1; }
    for patch in "$@"; do
        grep -qx "$patch" "$series" || { log "$series no longer lists $patch; look at the series again"; exit 1; }
    done
    # One patch name a line; "#" starts a comment. Options after a name are not expected.
    sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$series" | while read -r patch rest; do
        [ -z "$rest" ] || { log "$series gives options for $patch, which this script does not apply"; exit 1; }
        case " $* " in *" $patch "*) continue ;; esac
        quiet "$logs/win-$name-$key-patch.log" patch -d "$work/src" -p1 -F 0 -N --no-backup-if-mismatch \
            -i "$dir/debian/patches/$patch"
    done
}
