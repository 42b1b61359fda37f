# 32-bit x86 Linux, the reference platform, with Debian's cross compiler
# g++-i686-linux-gnu (g++-multilib, the other way, conflicts with every GCC
# cross compiler, so one machine could not build all the configurations).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RYN_CROSS_TRIPLE i686-linux-gnu)
set(RYN_CROSS_MULTIARCH i386-linux-gnu)

set(CMAKE_C_COMPILER ${RYN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RYN_CROSS_TRIPLE}-g++)

# The tests run natively, on the x87 itself: an x86-64 kernel runs i386
# programs, with the loader and runtime of the host's own 32-bit packages
# (libc6-i386, lib32stdc++6, lib32gcc-s1), which always match the host's
# libc6 version.  Where the host cannot (no libc6-i386, or a kernel without IA32
# emulation; the loader is itself an i386 program), they run under
# qemu-i386, whose x87 is a software model.
execute_process(COMMAND /lib/ld-linux.so.2 --version
  RESULT_VARIABLE RYN_I386_LOADER_RESULT OUTPUT_QUIET ERROR_QUIET)
if(RYN_I386_LOADER_RESULT EQUAL 0)
  set(RYN_CROSS_QEMU "")
else()
  set(RYN_CROSS_QEMU qemu-i386)
  get_property(noted GLOBAL PROPERTY RYN_I386_UNDER_QEMU_NOTED)
  if(NOT noted)
    message(STATUS "ryn: this host does not run i386 programs; the tests run under qemu-i386")
    set_property(GLOBAL PROPERTY RYN_I386_UNDER_QEMU_NOTED ON)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
