# Release packages with CPack (scripts/package.sh): a Debian package and a .tar.gz, each holding
#   lib/vst3/Tolvarine.vst3   the VST3 bundle (where Linux VST3 hosts look)
#   lib/lv2/Tolvarine.lv2     the LV2 bundle (where LV2 hosts look)
#   lib/clap/Tolvarine.clap   the CLAP plug-in, one file (where CLAP hosts look)
#   bin/tolvarine-render      the offline renderer, which finds the plug-in in ../lib/vst3
#   share/doc/tolvarine       README.md, copyright (the licence notes) and changelog.gz
#   share/man/man1            tolvarine-render.1.gz, the renderer's manual page
# under /usr in the .deb, and under one top folder in the .tar.gz. The binaries are stripped, and
# the .deb's run-time dependencies come from the binaries themselves (dpkg-shlibdeps).
#
# Include after the plug-in and tools/render.

set(TOLVARINE_VST3_ARCH_FOLDER "${CMAKE_SYSTEM_PROCESSOR}-linux")
if(JUCE_TARGET_ARCHITECTURE)
    set(TOLVARINE_VST3_ARCH_FOLDER "${JUCE_TARGET_ARCHITECTURE}-linux")
endif()

install(TARGETS Tolvarine_VST3 LIBRARY DESTINATION lib/vst3/Tolvarine.vst3/Contents/${TOLVARINE_VST3_ARCH_FOLDER})
install(DIRECTORY "$<TARGET_FILE_DIR:Tolvarine_VST3>/../Resources" DESTINATION lib/vst3/Tolvarine.vst3/Contents)

install(TARGETS Tolvarine_LV2 LIBRARY DESTINATION lib/lv2/Tolvarine.lv2)
install(DIRECTORY "$<TARGET_FILE_DIR:Tolvarine_LV2>/" DESTINATION lib/lv2/Tolvarine.lv2
        FILES_MATCHING PATTERN "*.ttl")

install(TARGETS Tolvarine_CLAP LIBRARY DESTINATION lib/clap)

install(TARGETS tolvarine-render-package RUNTIME DESTINATION bin)

install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/docs/copyright" DESTINATION share/doc/tolvarine)

# The change log and the manual page, compressed as Debian's policy asks (gzip -9, no time stamp, so
# that the packages are the same from build to build).
find_program(TOLVARINE_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/package-docs")
foreach(pair "docs/changelog=changelog.gz" "docs/tolvarine-render.1=tolvarine-render.1.gz")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 compressed)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${source}")
    execute_process(COMMAND ${TOLVARINE_GZIP} -9nc "${CMAKE_SOURCE_DIR}/${source}"
                    OUTPUT_FILE "${CMAKE_BINARY_DIR}/package-docs/${compressed}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES "${CMAKE_BINARY_DIR}/package-docs/changelog.gz" DESTINATION share/doc/tolvarine)
install(FILES "${CMAKE_BINARY_DIR}/package-docs/tolvarine-render.1.gz" DESTINATION share/man/man1)

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME "tolvarine")
set(CPACK_PACKAGE_VENDOR "KORVA-AUDIO")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KORVA-AUDIO <${TOLVARINE_COMPANY_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo attack enhancer plug-in (VST3, LV2 and CLAP)")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TOLVARINE_COMPANY_WEBSITE}")
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # tolvarine_<version>_<architecture>.deb
# Debian's name for the architecture built for (CPack would ask dpkg, which names the build machine's).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The update check loads libcurl when it asks (it is not linked, so dpkg-shlibdeps cannot see it);
# without it the plug-in works and the check gets no answer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
# (lines of at most 80 columns, each indented by one space in the control file)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolvarine raises the part of a signal that crosses a threshold, from each
onset on, and holds the result below full scale with a fast limiter. Three
automatable parameters: Enable, Depth and Snap. The package holds the VST3
plug-in (/usr/lib/vst3), the same plug-in as LV2 (/usr/lib/lv2) and as CLAP
(/usr/lib/clap), and tolvarine-render, which processes audio files offline
through it.")

# The .tar.gz unpacks to one folder with bin/, lib/ and share/ inside.
set(CPACK_PACKAGE_FILE_NAME "tolvarine-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

# (the .deb made again without the ldconfig calls CPack adds for /usr/lib/clap: see there)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebWithoutLdconfig.cmake")
include(CPack)
