# tolvarine_use_shared_code(<target>)
# Builds <target> (a test, benchmark or tool) against the plug-in's own code as it ships: it links
# the shared-code library `Tolvarine`, in which the framework's modules are already compiled, and
# takes that library's include paths and compile definitions, so it sees exactly the same classes.
function(tolvarine_use_shared_code target)
    target_include_directories(${target} PRIVATE
        ${CMAKE_SOURCE_DIR}/src
        $<TARGET_GENEX_EVAL:Tolvarine,$<TARGET_PROPERTY:Tolvarine,INCLUDE_DIRECTORIES>>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_GENEX_EVAL:Tolvarine,$<TARGET_PROPERTY:Tolvarine,COMPILE_DEFINITIONS>>)
    target_link_libraries(${target} PRIVATE Tolvarine tolvarine_dsp)
endfunction()
