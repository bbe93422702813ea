# Strict warnings, as errors, for the project's own sources; none for the framework's sources,
# which are compiled inside the same targets (tolvarine_quiet_framework, below).
option(TOLVARINE_WERROR "Treat warnings in Tolvarine's own sources as errors" ON)

set(TOLVARINE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wunused -Wformat=2 -Wimplicit-fallthrough)
if(TOLVARINE_WERROR)
    list(APPEND TOLVARINE_WARNING_FLAGS -Werror)
endif()

# tolvarine_strict_sources(<file>...)
function(tolvarine_strict_sources)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${TOLVARINE_WARNING_FLAGS})
endfunction()

# tolvarine_quiet_framework(<framework dir>): no warnings from the framework's sources (its modules,
# their VST3 SDK, its helpers), compiled in our targets; call it where those targets are defined.
# (GCC prints #pragma messages even so: JUCE_DISPLAY_SPLASH_SCREEN, which draws one, stays unset.)
function(tolvarine_quiet_framework dir)
    file(GLOB_RECURSE sources LIST_DIRECTORIES FALSE
        "${dir}/modules/*.c" "${dir}/modules/*.cpp" "${dir}/modules/*.mm")
    set_property(SOURCE ${sources} APPEND PROPERTY COMPILE_OPTIONS -w)
endfunction()
