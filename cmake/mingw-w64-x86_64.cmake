# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC, the variant with POSIX threads
# (std::thread and std::mutex need it). Libraries and packages are looked up only below the
# target's roots: the MinGW runtime and whatever CMAKE_FIND_ROOT_PATH adds (the cross-built
# dependencies); programs that run during the build come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_triple})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# Test compilations read this file again, in the same process: they must see the same roots, or
# they would narrow the pkg-config path below for the rest of the configure run.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, too, sees only the target's packages: the roots' own .pc files, never the build
# machine's.
set(_pc_dirs "")
foreach(_root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND _pc_dirs "${_root}/lib/pkgconfig" "${_root}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _pc_dirs "${_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
