#!/bin/sh
# Runs a Windows program under Wine; the MinGW toolchain files make it
# CMAKE_CROSSCOMPILING_EMULATOR, so CTest and GoogleTest's test discovery
# run every test program through it:
#   wine-run.sh WINE WINEARCH WINEPREFIX PROGRAM [ARGUMENT...]
# WINE is the loader (/usr/lib/wine/wine64 or /usr/lib/wine/wine), WINEARCH
# win64 or win32.  Other folders to find DLLs in may be given in
# RYN_WINE_DLL_PATH, separated by colons (Unix paths).
#
# The Wine prefix is created on first use, headless: no display (DISPLAY is
# unset, so nothing can open a window and wait for a click), no offer to
# install Mono or Gecko, no menu entries or file associations written into
# the user's desktop, and no debugger started on a crash (the guard-page
# test crashes a child on purpose): the crashed program just ends.  The
# Wine server of the prefix stays up for RYN_WINE_PERSIST seconds (30 by
# default) after its last program, so that a test run does not start one
# per test; `wineserver -k` with the same WINEPREFIX stops it at once.
set -eu
if [ $# -lt 4 ]; then
  echo "usage: $0 WINE WINEARCH WINEPREFIX PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
wine=$1 WINEARCH=$2 WINEPREFIX=$3
shift 3
unset DISPLAY WAYLAND_DISPLAY
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
export WINEARCH WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
case $wine in
  *64) server=${wine%/*}/wineserver64 ;;
  *) server=${wine%/*}/wineserver32 ;;
esac

# The server, and the prefix's services that the first program starts
# (services.exe and the like), outlive the program: started by the test
# that happens to come first, they would hold its output open, and the
# caller waiting for the end of that output would wait for them too.  So
# they are started here, with no output, when no server is up; one that is
# up keeps running.  Programs started at once (a parallel test run) take
# turns through a lock until the server and services are up; the lock's
# descriptor is closed for everything that may outlive this script.
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.ryn-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$wine" wineboot -i >"$WINEPREFIX.log" 2>&1 </dev/null 9>&- || {
      cat "$WINEPREFIX.log" >&2
      echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX" >&2
      exit 1
    }
    "$server" -w 9>&-
    touch "$WINEPREFIX/.ryn-ready"
  fi
  if "$server" -p"${RYN_WINE_PERSIST:-30}" </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

if [ -n "${RYN_WINE_DLL_PATH:-}" ]; then
  WINEPATH=$(printf '%s' "$RYN_WINE_DLL_PATH" | awk -F: '{ for (i = 1; i <= NF; i++) printf "%sZ:%s", (i > 1 ? ";" : ""), $i }')
  export WINEPATH
fi
# A program's own crash ends it with Windows' exception code (0xc0000005
# for an access violation, which the guard-page test's child gives).  The
# 32-bit loader itself, under load, is sometimes killed by SIGSEGV as a
# program ends, after all its output (2 programs in 9000: 50 runs of the
# mingw32 suite on two loaded cores; none in 100 runs of the 64-bit
# presets, whose loader would get the same rule).  That, and
# only that, runs the program once more, and says so: a SIGSEGV after a
# test program had printed GoogleTest's closing "[  PASSED  ]", or had
# listed its tests.  A program that failed, or stopped short, keeps its
# status.
#
# The program's status is caught with `||` inside the group: under `set -e`
# a bare failing command would end the group before its status was written
# (and the rerun could then never happen).  The group's output goes through
# tee so that the caller sees it as it comes and this script can read it.
out=$(mktemp)
trap 'rm -f "$out" "$out.status"' EXIT
{
  status=0
  "$wine" "$@" </dev/null || status=$?
  echo "$status" >"$out.status"
} | tee "$out"
if ! status=$(cat "$out.status" 2>/dev/null) || [ -z "$status" ]; then
  echo "wine-run.sh: the status of $1 was lost (tee or the shell failed)" >&2
  exit 1
fi
if [ "$status" -eq 139 ]; then
  case " $* " in
    *" --gtest_list_tests "*) finished=yes ;;
    *) if grep -q '^\[  PASSED  \]' "$out"; then finished=yes; else finished=no; fi ;;
  esac
  if [ "$finished" = yes ]; then
    echo "wine-run.sh: Wine was killed by SIGSEGV after $1 finished; running it again" >&2
    status=0
    "$wine" "$@" </dev/null || status=$?
  fi
fi
# The loader also fails, now and then under load, before the program
# starts: status 1 and no output at all (2 of some 200 runs of the
# mingw64-soft suite beside other presets).  A GoogleTest program prints
# on stdout before anything else ("Running main() from ..."), so status 1
# with nothing printed is run once more too, and says so; one that fails
# again keeps its status, and any other silent status is kept at once.
if [ "$status" -eq 1 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $1 ended with status $status before printing anything; running it again" >&2
  status=0
  "$wine" "$@" </dev/null || status=$?
fi
# A failure says what ended: a test program's own failures are in its
# output, but a loader that fails before the program starts prints nothing.
[ "$status" -eq 0 ] || echo "wine-run.sh: $1 ended with status $status" >&2
exit "$status"
