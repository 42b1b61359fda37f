# What the toolchain files for Debian's cross packages share.  Each sets
#   RYN_CROSS_TRIPLE     the GNU triple: the cross compiler's prefix and its
#                        tree /usr/<triple> (libc6-dev-<arch>-cross and the like)
#   RYN_CROSS_MULTIARCH  Debian's multiarch name of the architecture, the
#                        folder of its libraries (usr/lib/<multiarch>)
#   RYN_CROSS_QEMU       the qemu-user program that runs its binaries, or
#                        empty where the host runs them itself
# together with CMAKE_SYSTEM_PROCESSOR and the compilers, then includes this.
set(CMAKE_SYSTEM_NAME Linux)

# The target's libraries lie in the cross packages' tree /usr/<triple>, and
# MPFR and GMP, which have no cross packages, in RYN_TARGET_LIBS: the
# architecture's own Debian packages unpacked into the build tree (tests/run
# does that), as DIR/usr/lib/<multiarch> and DIR/usr/include.  The host's
# multiarch directories are searched last, for a machine that has the
# architecture's packages installed (libmpfr-dev:<arch>).  Programs are the
# host's.
if(NOT RYN_TARGET_LIBS)
  set(RYN_TARGET_LIBS "${CMAKE_BINARY_DIR}/target-libs")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${RYN_CROSS_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH ${RYN_TARGET_LIBS} /usr/${RYN_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs find MPFR, and MPFR finds GMP, through the run path CMake records
# for the libraries' folder in the build tree.  Only the older DT_RPATH
# serves the libraries' own dependencies as well: a DT_RUNPATH serves the
# program's alone, and the cross compilers link with --as-needed, which
# leaves GMP out of the program's.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--disable-new-dtags")

if(RYN_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/qemu-run.sh ${RYN_CROSS_QEMU} /usr/${RYN_CROSS_TRIPLE})
endif()
