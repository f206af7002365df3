# Shared part of the Linux cross builds with Debian's g++ cross compilers:
# the including file sets VESK_CROSS_TRIPLE (aarch64-linux-gnu, ...), the
# processor, and VESK_CROSS_QEMU, the qemu-user program that runs its
# binaries here (empty where the host runs them itself).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${VESK_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VESK_CROSS_TRIPLE}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VESK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs need no library path of the target's under the emulator.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The machine's binfmt_misc may not know the foreign programs: every test,
# and every tool an end-to-end test starts, goes through qemu-user by name.
if(VESK_CROSS_QEMU)
  find_program(VESK_QEMU_PROGRAM NAMES ${VESK_CROSS_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_QEMU_PROGRAM})
endif()
