# cmake -DOBJDUMP=<objdump for the target> -DFILES=<object files or archives> -P NoFusedMultiplyAdd.cmake
#
# Fails if the disassembled signal path holds a fused multiply-add or multiply-subtract
# (x86-64: the FMA3/FMA4 families; ARM64: fmadd, fmsub, fnmadd, fnmsub, fmla, fmls): each would
# round once where the code rounds twice, and change the bits (docs/dsp.md).
set(fused "[ \t](v?f(n?m(add|sub)|maddsub|msubadd)(132|213|231)?[sp][sd]|vf(n?m(add|sub)|maddsub|msubadd)[sp][sd]|fn?madd|fn?msub|fml[as])[ \t]")
set(multiplies "[ \t](v?mul[sp]d|fmul)[ \t]")
set(found_multiply FALSE)
foreach(file IN LISTS FILES)
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "${file}"
                    OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} could not read ${file}: ${error}")
    endif()
    if(listing MATCHES "${multiplies}")
        set(found_multiply TRUE)
    endif()
    string(REGEX MATCHALL "[^\n]*${fused}[^\n]*" lines "${listing}")
    if(lines)
        list(LENGTH lines n)
        list(SUBLIST lines 0 5 first)
        string(REPLACE ";" "\n" first "${first}")
        message(FATAL_ERROR "${file}: ${n} fused multiply-add instructions, the first:\n${first}")
    endif()
endforeach()
if(NOT found_multiply)
    message(FATAL_ERROR "no floating-point multiplication at all in ${FILES}: not the signal path?")
endif()
list(LENGTH FILES n)
message(STATUS "${n} files, no fused multiply-add")
