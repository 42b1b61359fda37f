# aarch64 Linux (long double is binary128), cross-compiled with clang against
# Debian's arm64 cross libraries (libstdc++-12-dev-arm64-cross) and
# binutils-aarch64-linux-gnu; the tests run under qemu-user.  Clang rather
# than GCC here, so that one cross build uses the other compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RYN_CROSS_TRIPLE aarch64-linux-gnu)
set(RYN_CROSS_MULTIARCH aarch64-linux-gnu)
set(RYN_CROSS_QEMU qemu-aarch64)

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

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
