#!/usr/bin/env bash
# One set-up for everything: installs what is missing, builds the engines once (cached outside
# the clone) and the program, then runs the program or the tests.
#   scripts/setup.sh run     install, build, start Talvoro
#   scripts/setup.sh test    install, build, run every test (the Windows package's tests under
#                            Wine included: it cross-builds the package first, as "windows" does)
#   scripts/setup.sh build   install and build only
#   scripts/setup.sh windows install, cross-build the Windows dependencies (scripts/windows.sh) and
#                            the program, pack build-windows/talvoro-windows-x64.zip and make the
#                            installer build-windows/talvoro-<version>-setup.exe
#   scripts/setup.sh package install, build the Debian package build/talvoro_<version>_amd64.deb
#                            and the Windows packages ("windows"), and say where each is
# Environment: TALVORO_CUDA=1 builds the engines with CUDA; TALVORO_JOBS sets the parallelism;
# TALVORO_WINDOWS=0 leaves the Windows package out of "test" (its tests then skip, saying why).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-build}
build=${TALVORO_BUILD_DIR:-$here/build}
jobs=${TALVORO_JOBS:-$(nproc)}
export TALVORO_JOBS=$jobs

with_windows=0
[ "$mode" = windows ] && with_windows=1
[ "$mode" = package ] && with_windows=1
[ "$mode" = test ] && [ "${TALVORO_WINDOWS:-1}" != 0 ] && with_windows=1
if [ "$with_windows" = 1 ]; then "$here/scripts/install_deps.sh" windows; else "$here/scripts/install_deps.sh"; fi

# The Windows dependencies (scripts/windows.sh), the program cross-built in build-windows/, its
# package build-windows/talvoro-windows-x64.zip and its installer talvoro-<version>-setup.exe.
build_windows_package() {
    local deps wbuild roots fresh=()
    deps=$("$here/scripts/windows.sh" | tail -1)
    wbuild=${TALVORO_WINDOWS_BUILD_DIR:-$here/build-windows}
    # The exe's icon, drawn by the artwork renderer: a program of this machine, built on its own.
    cmake -S "$here/tools/artwork" -B "$wbuild/artwork" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$wbuild/artwork" -j "$jobs" >/dev/null
    "$wbuild/artwork/talvoro_artwork" "$wbuild/artwork/icons"
    # A build folder configured against other dependency builds starts afresh: CMake keeps the
    # packages it found in its cache.
    [ "$(cat "$wbuild/.talvoro-deps" 2>/dev/null)" = "$deps" ] || fresh=(--fresh)
    cmake "${fresh[@]}" -S "$here" -B "$wbuild" -G Ninja -C "$deps" \
          -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" \
          -DTALVORO_BUILD_TESTS=OFF -DTALVORO_BUILD_BENCH=OFF -DTALVORO_ICON="$wbuild/artwork/icons/talvoro.ico" >/dev/null
    echo "$deps" >"$wbuild/.talvoro-deps"
    cmake --build "$wbuild" -j "$jobs" --target talvoro
    roots=$(sed -n 's/^set(CMAKE_FIND_ROOT_PATH "\(.*\)" CACHE.*/\1/p' "$deps")
    local root_list
    IFS=';' read -r -a root_list <<<"$roots"
    "$here/scripts/windows/package.sh" "$wbuild/src/app/talvoro.exe" \
        "$wbuild/talvoro-windows-x64.zip" "${root_list[@]}"
    local version
    version=$(sed -n 's/^project(talvoro VERSION \([0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
    "$here/scripts/windows/installer.sh" "$wbuild/talvoro-windows-x64/talvoro" "$version" \
        "$wbuild/artwork/icons/talvoro.ico" "$wbuild/talvoro-$version-setup.exe"
}
if [ "$mode" = windows ]; then
    build_windows_package
    exit 0
fi
engine_args=()
[ "${TALVORO_CUDA:-0}" = 1 ] && engine_args+=(--cuda)
prefix=$("$here/scripts/engines.sh" "${engine_args[@]}" | tail -1)

cmake -S "$here" -B "$build" -G Ninja -DTALVORO_ENGINES="$prefix" >/dev/null
if [ "$mode" = package ]; then
    # Only what the package holds is built; the tests and benchmarks are left out.
    cmake --build "$build" -j "$jobs" --target deb
    build_windows_package
    version=$("$build/src/app/talvoro" --version | cut -d' ' -f2)
    wbuild=${TALVORO_WINDOWS_BUILD_DIR:-$here/build-windows}
    echo "[setup] packages of Talvoro $version:" >&2
    for made in "$build/talvoro_${version}_amd64.deb" "$wbuild/talvoro-windows-x64.zip" \
                "$wbuild/talvoro-$version-setup.exe"; do
        [ -f "$made" ] || { echo "[setup] $made was not made" >&2; exit 1; }
        echo "  $made" >&2
    done
    exit 0
fi
cmake --build "$build" -j "$jobs"

case "$mode" in
    run) exec "$build/src/app/talvoro" ;;
    test)
        [ "$with_windows" = 1 ] && build_windows_package
        exec ctest --test-dir "$build" --output-on-failure -j "$jobs" ;;
    build) ;;
    *) echo "usage: $0 run|test|build|windows|package" >&2; exit 2 ;;
esac
