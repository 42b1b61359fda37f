# 32-bit Arm Linux with hardware floating point (long double is double), with
# Debian's g++-arm-linux-gnueabihf; the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(RYN_CROSS_TRIPLE arm-linux-gnueabihf)
set(RYN_CROSS_MULTIARCH arm-linux-gnueabihf)
set(RYN_CROSS_QEMU qemu-arm)

set(CMAKE_C_COMPILER ${RYN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RYN_CROSS_TRIPLE}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
