# 64-bit ARM Linux (aarch64), cross-built on a Debian x86-64 machine with Debian's
# crossbuild-essential-arm64 and the build's libraries as multiarch :arm64 packages
# (scripts/setup.sh arm64 installs them). Programs built for the target run under qemu-aarch64
# (Debian's qemu-user): the framework's LV2 helper, which writes the bundle's .ttl files, test
# discovery and ctest.
#
#   cmake --preset arm64      (CMakePresets.json), or -DCMAKE_TOOLCHAIN_FILE=<this file>
#
# The framework builds its helper juceaide for the build machine itself: when cross-compiling it
# configures a nested build with the machine's own compiler (JUCE's extras/Build/juceaide).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TOLVARINE_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TOLVARINE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVARINE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVARINE_TRIPLET})

# Libraries and headers: the arm64 ones from multiarch (/usr/lib/aarch64-linux-gnu, /usr/include);
# programs: the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVARINE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Debian's wrapper reads the arm64 .pc files only.
set(PKG_CONFIG_EXECUTABLE ${TOLVARINE_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the target")

find_program(TOLVARINE_QEMU_AARCH64 qemu-aarch64)
if(TOLVARINE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVARINE_QEMU_AARCH64})
endif()
