# tolvarine_embed_assets(<target> NAME=FILE ...)
# Compiles the given files into <target> as const byte arrays with their exact
# sizes (see tools/embed_assets.py); the header TolvarineAssets.h is on the
# target's include path.
function(tolvarine_embed_assets target)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/assets")
    set(files)
    foreach(pair IN LISTS ARGN)
        string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
        list(APPEND files "${file}")
    endforeach()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_custom_command(
        OUTPUT "${out_dir}/TolvarineAssets.cpp" "${out_dir}/TolvarineAssets.h"
        COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/embed_assets.py" "${out_dir}" ${ARGN}
        DEPENDS "${CMAKE_SOURCE_DIR}/tools/embed_assets.py" ${files}
        COMMENT "Embedding the panel images"
        VERBATIM)
    add_library(${target} STATIC "${out_dir}/TolvarineAssets.cpp")
    target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
