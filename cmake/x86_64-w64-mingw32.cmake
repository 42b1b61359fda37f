# 64-bit Windows with Debian's MinGW-w64 cross compiler
# (g++-mingw-w64-x86-64-posix): long double is the x87 format in 16 bytes,
# and the native backend carries the sums.  The tests run under Wine
# (wine64).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(RYN_MINGW_TRIPLE x86_64-w64-mingw32)
set(RYN_WINE /usr/lib/wine/wine64)
set(RYN_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
