# Cross build for 64-bit Windows with Debian's mingw-w64; tests run under Wine.
# cmake/mingw-w64-i686.cmake includes this for 32-bit Windows, setting the
# processor, the compilers' prefix and Wine's architecture first.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VESK_MINGW_PREFIX)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(VESK_MINGW_PREFIX x86_64-w64-mingw32)
  set(VESK_WINE_ARCH win64)
endif()

# The posix thread flavour has std::thread and std::mutex, which GoogleTest
# may use; linking statically keeps its thread library out of the imports.
find_program(CMAKE_C_COMPILER NAMES ${VESK_MINGW_PREFIX}-gcc-posix ${VESK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VESK_MINGW_PREFIX}-g++-posix ${VESK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VESK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VESK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ run-time, libgcc and the thread library go into each .exe, so it
# imports nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Each test program runs under Wine with a prefix of its own build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run;${VESK_WINE_ARCH};${CMAKE_BINARY_DIR}/wineprefix")
