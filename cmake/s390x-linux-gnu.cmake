# IBM Z Linux: big-endian, long double is binary128.  With Debian's
# g++-s390x-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RYN_CROSS_TRIPLE s390x-linux-gnu)
set(RYN_CROSS_MULTIARCH s390x-linux-gnu)
set(RYN_CROSS_QEMU qemu-s390x)

set(CMAKE_C_COMPILER ${RYN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RYN_CROSS_TRIPLE}-g++)

# GCC 12 miscompiles code built with -frounding-math (as ryn's targets are)
# when section anchors are on, as they are by default here: a function's
# constant array in .rodata is read at the wrong offset (in
# environment_test.cpp the weights {1, 4} arrive as {3, 1}, the constants
# next to them).  The same code without anchors is right.
set(CMAKE_C_FLAGS_INIT "-fno-section-anchors")
set(CMAKE_CXX_FLAGS_INIT "-fno-section-anchors")

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
