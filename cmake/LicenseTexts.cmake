# The texts that go with the program into share/doc/talvoro, written at configure time into
# ${TALVORO_DOC_BUILD_DIR}: a copyright file in Debian's machine-readable format (the project's
# licence and the engines', which are linked in), copies of the copyright files of the libraries
# linked dynamically (from this system's packages) with a notice for Qt, and the changelog.
set(TALVORO_DOC_BUILD_DIR "${CMAKE_BINARY_DIR}/doc")
file(MAKE_DIRECTORY "${TALVORO_DOC_BUILD_DIR}/licenses")

# The licence body of the project, indented as a copyright file's paragraph wants it.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" _license_lines)
set(EXPAT_TEXT "")
set(_in_body OFF)
foreach(_line IN LISTS _license_lines)
    if(_line MATCHES "^Permission is hereby granted")
        set(_in_body ON)
    endif()
    if(NOT _in_body)
        continue()
    endif()
    if(_line STREQUAL "")
        string(APPEND EXPAT_TEXT " .\n")
    else()
        string(APPEND EXPAT_TEXT " ${_line}\n")
    endif()
endforeach()
string(REGEX REPLACE "\n$" "" EXPAT_TEXT "${EXPAT_TEXT}")

# The engines' sources as scripts/engine_sources.sh unpacks them beside their build.
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/engine_sources.sh" _pins REGEX "^(WHISPER|LLAMA)_PKG=")
foreach(_pin IN LISTS _pins)
    string(REGEX MATCH "^([A-Z]+)_PKG=(.*)$" _ "${_pin}")
    set(${CMAKE_MATCH_1}_PKG "${CMAKE_MATCH_2}")
endforeach()
foreach(_engine WHISPER:whisper.cpp LLAMA:llama.cpp)
    string(REPLACE ":" ";" _engine "${_engine}")
    list(GET _engine 0 _key)
    list(GET _engine 1 _tree)
    set(_license "${TALVORO_CACHE_DIR}/src/${_tree}/LICENSE")
    if(NOT EXISTS "${_license}")
        message(FATAL_ERROR "${_license} is missing: scripts/engines.sh unpacks the engine sources there")
    endif()
    file(STRINGS "${_license}" _copyright REGEX "^Copyright" LIMIT_COUNT 1)
    string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" ${_key}_COPYRIGHT "${_copyright}")
    file(COPY_FILE "${_license}" "${TALVORO_DOC_BUILD_DIR}/licenses/${_tree}.txt")
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in" "${TALVORO_DOC_BUILD_DIR}/copyright" @ONLY)

# The libraries linked dynamically: their packages' copyright files, and where Qt's source is.
find_program(DPKG_QUERY dpkg-query)
foreach(_copy libqt6core6:Qt libcurl4:libcurl libportaudio2:PortAudio)
    string(REPLACE ":" ";" _copy "${_copy}")
    list(GET _copy 0 _package)
    list(GET _copy 1 _name)
    if(EXISTS "/usr/share/doc/${_package}/copyright")
        file(COPY_FILE "/usr/share/doc/${_package}/copyright" "${TALVORO_DOC_BUILD_DIR}/licenses/${_name}.txt")
    else()
        message(WARNING "/usr/share/doc/${_package}/copyright is missing: its licence is left out of the docs")
    endif()
endforeach()
set(QT_SOURCE "qt6-base")
set(QT_SOURCE_APT "qt6-base")
if(DPKG_QUERY)
    execute_process(COMMAND "${DPKG_QUERY}" -W "-f=\${source:Package} \${source:Version}" libqt6core6
                    OUTPUT_VARIABLE _qt_source RESULT_VARIABLE _qt_rc ERROR_QUIET)
    if(_qt_rc EQUAL 0 AND _qt_source MATCHES "^([^ ]+) (.+)$")
        set(QT_SOURCE "${CMAKE_MATCH_1}, version ${CMAKE_MATCH_2}")
        set(QT_SOURCE_APT "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    endif()
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/Qt-NOTICE.txt.in" "${TALVORO_DOC_BUILD_DIR}/licenses/Qt-NOTICE.txt" @ONLY)

# The changelog, compressed reproducibly (no name or time in the gzip header).
execute_process(COMMAND date -u -R -d "${TALVORO_RELEASE_DATE} 12:00" OUTPUT_VARIABLE _release_time
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${TALVORO_DOC_BUILD_DIR}/changelog"
"talvoro (${PROJECT_VERSION}) unstable; urgency=medium

  * Talvoro ${PROJECT_VERSION}, installed as a desktop application: a menu entry, icons,
    AppStream data and licence texts.

 -- ${TALVORO_MAINTAINER}  ${_release_time}
")
execute_process(COMMAND gzip -9nf "${TALVORO_DOC_BUILD_DIR}/changelog" COMMAND_ERROR_IS_FATAL ANY)
