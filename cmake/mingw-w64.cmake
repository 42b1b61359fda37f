# What the toolchain files for Debian's MinGW-w64 cross compilers share.
# Each sets
#   RYN_MINGW_TRIPLE   the compiler's prefix and its tree /usr/<triple>
#   RYN_WINE           the Wine loader that runs the target's programs
#   RYN_WINE_ARCH      win64 or win32, the Wine prefix's architecture
# together with CMAKE_SYSTEM_PROCESSOR, then includes this.
#
# The -posix compilers (g++-mingw-w64-*-posix) rather than the -win32 ones:
# their C++ runtime has std::thread, which the tests use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${RYN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RYN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RYN_MINGW_TRIPLE}-windres)
# The target's libraries lie in the cross packages' tree /usr/<triple>,
# searched first.  The root "/" comes last, so that a package named with
# CMAKE_PREFIX_PATH, as a consumer names ryn's MinGW install, is found where
# it is; a library search finds no host library there, since MinGW links
# only its own kinds (.dll.a, .a) and the host keeps its in
# /usr/lib/<multiarch>, which this toolchain does not search.
set(CMAKE_FIND_ROOT_PATH /usr/${RYN_MINGW_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C and C++ runtime (libgcc, libstdc++, winpthreads)
# inside them, so that a program needs no DLL but ryn's own.  The libraries
# use nothing from those runtimes; a DLL of them is linked with the static
# libgcc all the same, so that nothing could ever import libgcc_s.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -static-libgcc")

# The programs run under Wine, in a Wine prefix of the build tree's own that
# wine-run.sh creates on first use, with no display.
if(NOT RYN_WINE_PREFIX)
  set(RYN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${RYN_WINE} ${RYN_WINE_ARCH} ${RYN_WINE_PREFIX})
