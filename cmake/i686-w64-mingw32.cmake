# 32-bit Windows with Debian's MinGW-w64 cross compiler
# (g++-mingw-w64-i686-posix): long double is the x87 format in 12 bytes, as
# on 32-bit x86 Linux, the reference platform.  The tests run under Wine
# (wine32, an i386 package) in a 32-bit Wine prefix.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(RYN_MINGW_TRIPLE i686-w64-mingw32)
set(RYN_WINE /usr/lib/wine/wine)
set(RYN_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
