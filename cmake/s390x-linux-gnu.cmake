# IBM Z Linux: big-endian, long double is binary128.  With Debian's
# g++-s390x-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RYN_CROSS_TRIPLE s390x-linux-gnu)
set(RYN_CROSS_MULTIARCH s390x-linux-gnu)
set(RYN_CROSS_QEMU qemu-s390x)

set(CMAKE_C_COMPILER ${RYN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RYN_CROSS_TRIPLE}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
