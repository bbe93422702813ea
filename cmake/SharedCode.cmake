# tolvarine_shared_code: the plug-in's own code as it ships, for every test, benchmark, fuzz target
# and wrapper that links it. It links the shared-code library `Tolvarine` (in which the framework's
# modules are already compiled) and the signal processor, and passes on that library's include
# paths and compile definitions, so that whatever links it sees exactly the same classes.
#
# Include after the plug-in target is defined.
add_library(tolvarine_shared_code INTERFACE)
target_include_directories(tolvarine_shared_code INTERFACE
    ${CMAKE_SOURCE_DIR}/src
    $<TARGET_GENEX_EVAL:Tolvarine,$<TARGET_PROPERTY:Tolvarine,INCLUDE_DIRECTORIES>>)
target_compile_definitions(tolvarine_shared_code INTERFACE
    $<TARGET_GENEX_EVAL:Tolvarine,$<TARGET_PROPERTY:Tolvarine,COMPILE_DEFINITIONS>>)
target_link_libraries(tolvarine_shared_code INTERFACE Tolvarine tolvarine_dsp)
