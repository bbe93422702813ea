# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS, cmake/Packaging.cmake).
#
# CPack gives a .deb maintainer scripts that call ldconfig whenever it holds an ELF shared object in
# a folder just below /usr/lib, as /usr/lib/clap/Tolvarine.clap is. A plug-in is no library of the
# dynamic loader's, and Debian's policy (and lintian) asks for no such call: the .deb is made again
# from the same files without those two scripts.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script postinst postrm)
        if(EXISTS "${tree}/DEBIAN/${script}")
            file(READ "${tree}/DEBIAN/${script}" text)
            if(NOT text MATCHES "ldconfig")
                message(FATAL_ERROR "the .deb's ${script} is not CPack's ldconfig call; it is kept:\n${text}")
            endif()
            file(REMOVE "${tree}/DEBIAN/${script}")
        endif()
    endforeach()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
