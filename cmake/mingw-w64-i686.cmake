# Cross build for 32-bit Windows with Debian's mingw-w64; tests run under
# 32-bit Wine (wine32, of the i386 architecture) in a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VESK_MINGW_PREFIX i686-w64-mingw32)
set(VESK_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
