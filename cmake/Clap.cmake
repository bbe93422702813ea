# Tolvarine_CLAP: the CLAP plug-in, Tolvarine.clap, a thin wrapper of our own (src/clap) around the
# same processor and editor, linked from the shared-code library (the framework's modules are not
# compiled again). The CLAP headers are those of Debian's dpf-source package (CLAP 1.1.1; set-up
# installs it); what that copy lacks is declared in src/clap/ClapExtensionsNotInDebian.h.
#
# Include after SharedCode.

find_path(TOLVARINE_CLAP_INCLUDE_DIR clap/entry.h PATHS /usr/share/dpf/distrho/src NO_DEFAULT_PATH
          DOC "The folder above clap/ (Debian's dpf-source package)")
set(TOLVARINE_CLAP_HEADERS entry.h plugin-factory.h plugin.h host.h process.h events.h stream.h version.h
    ext/params.h ext/state.h ext/audio-ports.h ext/gui.h ext/latency.h ext/timer-support.h ext/thread-check.h)
set(TOLVARINE_CLAP_VERSION "")
if(TOLVARINE_CLAP_INCLUDE_DIR)
    file(STRINGS "${TOLVARINE_CLAP_INCLUDE_DIR}/clap/version.h" TOLVARINE_CLAP_VERSION_LINES
         REGEX "#define CLAP_VERSION_(MAJOR|MINOR|REVISION) ")
    foreach(part MAJOR MINOR REVISION)
        string(REGEX REPLACE ".*CLAP_VERSION_${part} [(]*(uint32_t[)])?([0-9]+).*" "\\2" number
               "${TOLVARINE_CLAP_VERSION_LINES}")
        list(APPEND TOLVARINE_CLAP_VERSION "${number}")
    endforeach()
    list(JOIN TOLVARINE_CLAP_VERSION "." TOLVARINE_CLAP_VERSION)
    foreach(header IN LISTS TOLVARINE_CLAP_HEADERS)
        if(NOT EXISTS "${TOLVARINE_CLAP_INCLUDE_DIR}/clap/${header}")
            set(TOLVARINE_CLAP_VERSION "without clap/${header}")
        endif()
    endforeach()
endif()
if(NOT TOLVARINE_CLAP_VERSION MATCHES "^1\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "CLAP 1.x headers not found (found: '${TOLVARINE_CLAP_VERSION}' in "
                        "'${TOLVARINE_CLAP_INCLUDE_DIR}'): run scripts/setup.sh, which installs Debian's dpf-source")
endif()
message(STATUS "CLAP headers ${TOLVARINE_CLAP_VERSION}: ${TOLVARINE_CLAP_INCLUDE_DIR}/clap")

set(TOLVARINE_CLAP_SOURCES src/clap/ClapEntry.cpp src/clap/ClapPlugin.cpp src/clap/ClapEditor.cpp)
add_library(Tolvarine_CLAP MODULE ${TOLVARINE_CLAP_SOURCES})
target_include_directories(Tolvarine_CLAP SYSTEM PRIVATE ${TOLVARINE_CLAP_INCLUDE_DIR})
target_compile_definitions(Tolvarine_CLAP PRIVATE TOLVARINE_CLAP_ID="${TOLVARINE_CLAP_ID}")
target_link_libraries(Tolvarine_CLAP PRIVATE tolvarine_shared_code)
tolvarine_strict_sources(${TOLVARINE_CLAP_SOURCES})
# One file, Tolvarine.clap, beside the other formats' bundles; it exports clap_entry and nothing else.
set_target_properties(Tolvarine_CLAP PROPERTIES
    OUTPUT_NAME Tolvarine
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Tolvarine_artefacts/$<CONFIG>/CLAP"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_options(Tolvarine_CLAP PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
