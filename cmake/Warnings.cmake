# Strict warnings for the project's own sources only: the framework's module
# sources are compiled inside the same targets and keep their own flags.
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
