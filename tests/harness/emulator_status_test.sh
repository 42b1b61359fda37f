#!/bin/sh
# Runs exit_with (exit_with.c) through a cross-compiling emulator, as CTest
# runs every test program, and checks that the program's own status and
# output come through.  With RERUN yes (wine-run.sh), its rerun rule must
# hold with the real loader: a status of 139 after "[  PASSED  ]" runs the
# program once more; with no (qemu-run.sh), that status is kept.
#   emulator_status_test.sh RERUN EMULATOR... PROGRAM
# Statuses are caught explicitly: no `set -e`, which would hide them.
set -u
expect_rerun=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

failures=0 cases=0
# check NAME STATUS LINE RERUN ARGUMENT...: the command's status, a line its
# output must hold, and whether a rerun is announced (yes or no).
check() {
  name=$1 want_status=$2 line=$3 want_rerun=$4
  shift 4
  cases=$((cases + 1))
  status=0
  "$@" >out 2>err || status=$?
  if grep -q 'running it again' err; then rerun=yes; else rerun=no; fi
  problems=
  [ "$status" = "$want_status" ] || problems="$problems status $status, not $want_status;"
  [ "$rerun" = "$want_rerun" ] || problems="$problems rerun announced: $rerun, expected $want_rerun;"
  tr -d '\r' <out | grep -qxF -- "$line" || problems="$problems no line '$line';"
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name:$problems"
    echo "  stdout:"; sed 's/^/    /' out
    echo "  stderr:"; sed 's/^/    /' err
  else
    echo "ok: $name"
  fi
}

check "a program that passes" 0 "exit_with: exiting with status 0" no "$@" 0
check "a failing program's status and output" 3 "exit_with: exiting with status 3" no "$@" 3
check "139 before the end is kept" 139 "exit_with: exiting with status 139" no "$@" 139
rm -f marker
if [ "$expect_rerun" = yes ]; then
  check "139 after PASSED runs the program again" 0 "[  PASSED  ] 1 test." yes "$@" 139 marker
else
  check "139 after PASSED is kept" 139 "exit_with: exiting with status 139" no "$@" 139 marker
fi

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
