#!/bin/sh
# Runs a cross-built program under qemu-user; the toolchain files make it
# CMAKE_CROSSCOMPILING_EMULATOR, so CTest and GoogleTest's test discovery
# run every test program through it:
#   qemu-run.sh QEMU SYSROOT PROGRAM [ARGUMENT...]
# SYSROOT is the cross packages' tree, /usr/<triple>.
#
# 1. The loader and the C and C++ runtime all come from SYSROOT.  On a
#    machine that has the architecture's own libc6 installed as well, the
#    loader from SYSROOT would otherwise load that libc.so.6 from
#    /lib/<multiarch>, a build other than its own (the cross packages lag
#    behind Debian's updates), and programs then hang in their first
#    pthread_create.  MPFR and GMP are found through the programs' run
#    paths, in the build tree.
# 2. The program sees this script as its argv[0].  A program that runs
#    itself again, as GoogleTest's death tests do, then starts this script,
#    which starts qemu again (RYN_QEMU_* in the environment say how).  The
#    host cannot run the foreign binary itself unless binfmt_misc is set up
#    for it; without this the death test's child fails to start, dies of
#    SIGABRT, and the test passes without having run its statement.
set -eu
if [ -z "${RYN_QEMU_PROGRAM:-}" ]; then
  if [ $# -lt 3 ]; then
    echo "usage: $0 QEMU SYSROOT PROGRAM [ARGUMENT...]" >&2
    exit 2
  fi
  RYN_QEMU=$1 RYN_QEMU_SYSROOT=$2 RYN_QEMU_PROGRAM=$3
  export RYN_QEMU RYN_QEMU_SYSROOT RYN_QEMU_PROGRAM
  shift 3
fi
exec "$RYN_QEMU" -L "$RYN_QEMU_SYSROOT" -E "LD_LIBRARY_PATH=$RYN_QEMU_SYSROOT/lib" \
  -0 "$0" "$RYN_QEMU_PROGRAM" "$@"
