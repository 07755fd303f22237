# The Debian package, build/talvoro_<version>_amd64.deb, made by CPack from the install rules:
#   cmake --build build --target deb
# Its Depends come from the libraries the program links (dpkg-shlibdeps); the engines are linked
# in statically. The binary is stripped: the dynamic symbol table that the crash log's call
# stacks name frames from stays.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvoro)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TALVORO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation into any application, transcribed locally")
set(CPACK_PACKAGE_DESCRIPTION
    "Talvoro lives in the system tray. Press its global hotkey in any application,
speak, and press it again, or hold it while you speak. The speech is recorded
into memory, transcribed on this computer by a Whisper model, tidied by fixed
text rules, optionally polished by a small local language model, and typed or
pasted at the cursor. Nothing leaves the computer: the network is used only to
fetch a model file the first time it is needed.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A package holds what the install rules name, not every target of the build tree: the tests and
# benchmarks need not be built to pack the program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

add_custom_target(deb
                  COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
                  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
                  COMMENT "Packing talvoro_${PROJECT_VERSION}_amd64.deb"
                  USES_TERMINAL)
add_dependencies(deb talvoro talvoro_icon_files)
