# `cmake --install` as a Linux desktop expects it: the program in bin, its menu entry, its icons
# in the hicolor theme (drawn by the artwork renderer at build time), AppStream data and the
# licence texts, all under the one application id.
include(GNUInstallDirs)

install(TARGETS talvoro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TALVORO_ARTWORK_DIR "${CMAKE_BINARY_DIR}/artwork")
set(_artwork_files "${TALVORO_ARTWORK_DIR}/talvoro.svg" "${TALVORO_ARTWORK_DIR}/talvoro.ico")
foreach(_size 16 24 32 48 64 128 256)
    list(APPEND _artwork_files "${TALVORO_ARTWORK_DIR}/talvoro-${_size}.png")
    install(FILES "${TALVORO_ARTWORK_DIR}/talvoro-${_size}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME ${TALVORO_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${_artwork_files}
                   COMMAND talvoro_artwork "${TALVORO_ARTWORK_DIR}"
                   DEPENDS talvoro_artwork
                   COMMENT "Drawing the icon files")
add_custom_target(talvoro_icon_files ALL DEPENDS ${_artwork_files})
install(FILES "${TALVORO_ARTWORK_DIR}/talvoro.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TALVORO_APP_ID}.svg)

configure_file(packaging/linux/talvoro.desktop.in "${CMAKE_BINARY_DIR}/linux/${TALVORO_APP_ID}.desktop" @ONLY)
configure_file(packaging/linux/talvoro.metainfo.xml.in "${CMAKE_BINARY_DIR}/linux/${TALVORO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/linux/${TALVORO_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${CMAKE_BINARY_DIR}/linux/${TALVORO_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

include(cmake/LicenseTexts.cmake)
install(FILES "${TALVORO_DOC_BUILD_DIR}/copyright" "${TALVORO_DOC_BUILD_DIR}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY "${TALVORO_DOC_BUILD_DIR}/licenses/" DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)

# The manual page, compressed as the desktop's man expects it.
file(COPY_FILE packaging/linux/talvoro.1 "${TALVORO_DOC_BUILD_DIR}/talvoro.1")
execute_process(COMMAND gzip -9nf "${TALVORO_DOC_BUILD_DIR}/talvoro.1" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${TALVORO_DOC_BUILD_DIR}/talvoro.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
