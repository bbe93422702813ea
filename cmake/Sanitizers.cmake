# -DTOLVARINE_SANITIZE=address,undefined (or thread) builds everything with those sanitizers.
set(TOLVARINE_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with (address,undefined | thread)")
if(TOLVARINE_SANITIZE)
    add_compile_options(-fsanitize=${TOLVARINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TOLVARINE_SANITIZE})
endif()
