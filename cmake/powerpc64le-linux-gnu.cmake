# 64-bit little-endian POWER Linux, where long double is IBM double-double
# (GCC 12's default), with Debian's g++-powerpc64le-linux-gnu; the tests run
# under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(RYN_CROSS_TRIPLE powerpc64le-linux-gnu)
set(RYN_CROSS_MULTIARCH powerpc64le-linux-gnu)
set(RYN_CROSS_QEMU qemu-ppc64le)

set(CMAKE_C_COMPILER ${RYN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RYN_CROSS_TRIPLE}-g++)

# Programs ask for the loader as /lib64/ld64.so.2, which qemu looks up in
# /usr/powerpc64le-linux-gnu; the cross package installs it in lib/ only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=/lib/ld64.so.2")

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
