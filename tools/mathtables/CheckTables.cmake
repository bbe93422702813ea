# Runs the table generator and compares its output with the committed header.
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_math_tables failed (${result})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "src/dsp/DspMathTables.h is not what tools/mathtables makes: run\n"
                        "  build/tools/mathtables/make_math_tables > src/dsp/DspMathTables.h")
endif()
message(STATUS "the committed tables are reproduced byte for byte")
