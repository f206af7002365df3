# Cross build for 32-bit x86, with Debian's g++-i686-linux-gnu. An x86-64
# kernel runs its programs itself: no emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VESK_CROSS_TRIPLE i686-linux-gnu)
set(VESK_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
