#!/bin/sh
# Tests cmake/wine-run.sh against a fake Wine whose "programs" follow a
# plan: the status each run ends with, and what it prints first.
#   wine_run_test.sh PATH/TO/wine-run.sh
# A plan is one step a run, space-separated, each OUTPUT-END:
#   OUTPUT  passed (GoogleTest's closing "[  PASSED  ]" line), failed,
#           running (a test started and never ended), listed (a test list),
#           silent (nothing: the loader failed before the program started)
#   END     exit0, exit1, exit3, or segv (the loader killed by SIGSEGV,
#           status 139)
# Each case checks the status wine-run.sh ends with (and that a failure's
# status is named on stderr), how often the program ran, that its output
# came through, and whether the rerun was announced.
# Statuses are caught explicitly: no `set -e`, which would hide them.
set -u
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"

# The loader: wineboot and cmd.exe, which wine-run.sh starts for the
# prefix, succeed; any other program is run as a shell script, so that a
# `kill -s SEGV $$` in it kills the loader's own process.
cat >"$dir/bin/wine64" <<'FAKE'
#!/bin/sh
case $1 in
  wineboot) mkdir -p "$WINEPREFIX"; exit 0 ;;
  cmd.exe) exit 0 ;;
esac
exec sh "$@"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/wineserver64"

# The program: the run number is the count of earlier runs in $runs.
cat >"$dir/program" <<'FAKE'
echo run >>"$FAKE_RUNS"
n=$(wc -l <"$FAKE_RUNS")
step=$(echo "$FAKE_PLAN" | cut -d' ' -f"$n")
case ${step%-*} in
  passed) echo "[  PASSED  ] 1 test." ;;
  failed) echo "[  FAILED  ] 1 test, listed below:" ;;
  running) echo "[ RUN      ] Suite.Case" ;;
  listed) printf 'Suite.\n  Case\n' ;;
  silent) ;;
esac
case ${step#*-} in
  exit0) exit 0 ;;
  exit1) exit 1 ;;
  exit3) exit 3 ;;
  segv) kill -s SEGV $$ ;;
esac
echo "bad step '$step'" >&2
exit 99
FAKE
chmod +x "$dir/bin/wine64" "$dir/bin/wineserver64"

failures=0 cases=0
# check NAME PLAN STATUS RUNS RERUN [ARGUMENT...]: RERUN is yes or no.
check() {
  name=$1 plan=$2 want_status=$3 want_runs=$4 want_rerun=$5
  shift 5
  cases=$((cases + 1))
  : >"$dir/runs"
  status=0
  FAKE_PLAN=$plan FAKE_RUNS=$dir/runs RYN_WINE_PERSIST=0 \
    sh "$script" "$dir/bin/wine64" win64 "$dir/prefix" "$dir/program" "$@" \
    >"$dir/out" 2>"$dir/err" || status=$?
  runs=$(wc -l <"$dir/runs" | tr -d ' ')
  if grep -q 'running it again' "$dir/err"; then rerun=yes; else rerun=no; fi
  first=${plan%% *}
  case ${first%-*} in
    passed) line='[  PASSED  ] 1 test.' ;;
    failed) line='[  FAILED  ] 1 test, listed below:' ;;
    running) line='[ RUN      ] Suite.Case' ;;
    listed) line='  Case' ;;
    silent) line= ;;
  esac
  problems=
  [ "$status" = "$want_status" ] || problems="$problems status $status, not $want_status;"
  [ "$runs" = "$want_runs" ] || problems="$problems ran $runs times, not $want_runs;"
  [ "$rerun" = "$want_rerun" ] || problems="$problems rerun announced: $rerun, expected $want_rerun;"
  [ -z "$line" ] || grep -qxF -- "$line" "$dir/out" || problems="$problems the program's output is missing;"
  if [ "$want_status" != 0 ] && ! grep -q "ended with status $want_status\$" "$dir/err"; then
    problems="$problems no word of the status on stderr;"
  fi
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name:$problems"
    echo "  stdout:"; sed 's/^/    /' "$dir/out"
    echo "  stderr:"; sed 's/^/    /' "$dir/err"
  else
    echo "ok: $name"
  fi
}

check "a passing program" "passed-exit0" 0 1 no
check "a failing program keeps its status" "failed-exit3" 3 1 no
check "a crash before the end is not rerun" "running-segv" 139 1 no
check "a crash after a failure is not rerun" "failed-segv" 139 1 no
check "a crash after PASSED reruns" "passed-segv passed-exit0" 0 2 yes
check "the rerun's failure is kept" "passed-segv failed-exit3" 3 2 yes
check "only one rerun" "passed-segv passed-segv" 139 2 yes
check "a crash after listing the tests reruns" "listed-segv listed-exit0" 0 2 yes --gtest_list_tests
check "a failed listing keeps its status" "listed-exit3" 3 1 no --gtest_list_tests
check "a failure before any output reruns" "silent-exit1 passed-exit0" 0 2 yes
check "a second silent failure keeps its status" "silent-exit1 silent-exit1" 1 2 yes
check "another silent status is kept" "silent-exit3" 3 1 no
check "a silent crash is kept" "silent-segv" 139 1 no

cases=$((cases + 1))
status=0
sh "$script" "$dir/bin/wine64" win64 "$dir/prefix" >/dev/null 2>&1 || status=$?
if [ "$status" = 2 ]; then
  echo "ok: too few arguments give the usage status"
else
  failures=$((failures + 1))
  echo "FAILED: too few arguments: status $status, not 2"
fi

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
