# 64-bit RISC-V Linux (long double is binary128), with Debian's
# g++-riscv64-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(RYN_CROSS_TRIPLE riscv64-linux-gnu)
set(RYN_CROSS_MULTIARCH riscv64-linux-gnu)
set(RYN_CROSS_QEMU qemu-riscv64)

set(CMAKE_C_COMPILER ${RYN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RYN_CROSS_TRIPLE}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
