# Cross-compiling for aarch64 Linux with clang, Debian's arm64 cross
# libraries (libstdc++-12-dev-arm64-cross) and binutils-aarch64-linux-gnu;
# the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(RYN_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${RYN_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${RYN_CROSS_TRIPLE})
set(CMAKE_AR /usr/bin/${RYN_CROSS_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${RYN_CROSS_TRIPLE}-ranlib)
set(CMAKE_NM /usr/bin/${RYN_CROSS_TRIPLE}-nm)
set(CMAKE_READELF /usr/bin/${RYN_CROSS_TRIPLE}-readelf)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=/usr/bin/${RYN_CROSS_TRIPLE}-ld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=/usr/bin/${RYN_CROSS_TRIPLE}-ld")

set(CMAKE_FIND_ROOT_PATH /usr/${RYN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${RYN_CROSS_TRIPLE})
