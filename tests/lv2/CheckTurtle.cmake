# cmake -DSERDI=<serdi> -DBUNDLE=<Tolvarine.lv2> -P CheckTurtle.cmake
#
# Every .ttl file of the LV2 bundle parses as strict Turtle (serdi, the reader lilv is built on),
# and the three files the framework writes are there.
foreach(name manifest.ttl dsp.ttl ui.ttl)
    if(NOT EXISTS "${BUNDLE}/${name}")
        message(FATAL_ERROR "${BUNDLE} has no ${name}")
    endif()
endforeach()
file(GLOB ttls "${BUNDLE}/*.ttl")
foreach(ttl IN LISTS ttls)
    execute_process(COMMAND "${SERDI}" -i turtle -o ntriples "${ttl}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE triples ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
        message(FATAL_ERROR "${ttl} is not valid Turtle:\n${errors}")
    endif()
    string(REGEX MATCHALL "\n" lines "${triples}")
    list(LENGTH lines count)
    get_filename_component(name "${ttl}" NAME)
    message(STATUS "${name}: ${count} statements")
endforeach()
