# What the toolchain files for Debian's cross packages share.  Each sets
#   RYN_CROSS_TRIPLE     the GNU triple: the cross compiler's prefix and its
#                        tree /usr/<triple> (libc6-dev-<arch>-cross and the like)
#   RYN_CROSS_MULTIARCH  Debian's multiarch name of the architecture, under
#                        which its own packages (libmpfr-dev:<arch>) install
#   RYN_CROSS_QEMU       the qemu-user program that runs its binaries, or
#                        empty where the host runs them itself
# together with CMAKE_SYSTEM_PROCESSOR and the compilers, then includes this.
set(CMAKE_SYSTEM_NAME Linux)

# The target's libraries lie in two trees: the cross packages' /usr/<triple>
# and, for packages of the architecture itself, the multiarch directories of
# the host's own tree (/usr/lib/<multiarch>, headers in /usr/include), which
# the cross compilers also search.  Programs are the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${RYN_CROSS_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH /usr/${RYN_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(RYN_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/qemu-run.sh ${RYN_CROSS_QEMU} /usr/${RYN_CROSS_TRIPLE})
endif()
