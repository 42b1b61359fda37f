#!/usr/bin/env bash
# Tests tests/packages.sh's apt-get update against a fake apt-get whose runs
# follow a plan: one word a run, "lock" (another apt holds the lists' lock),
# "broken" (another failure) or "ok".
#   packages_test.sh PATH/TO/packages.sh
# Statuses are caught explicitly: no `set -e`, which would hide them.
set -u
packages=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
cat >"$dir/bin/apt-get" <<'FAKE'
#!/bin/sh
echo run >>"$FAKE_RUNS"
n=$(wc -l <"$FAKE_RUNS")
case $(echo "$FAKE_PLAN" | cut -d' ' -f"$n") in
  lock) echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2; exit 100 ;;
  broken) echo "E: The repository 'x' does not have a Release file." >&2; exit 100 ;;
  ok) exit 0 ;;
esac
echo "bad plan '$FAKE_PLAN'" >&2
exit 99
FAKE
chmod +x "$dir/bin/apt-get"

failures=0 cases=0
# check NAME PLAN STATUS RUNS: ryn_apt_update's status and the runs it took,
# with at most three tries.
check() {
  local name=$1 plan=$2 want_status=$3 want_runs=$4 status=0 runs
  cases=$((cases + 1))
  : >"$dir/runs"
  (
    PATH="$dir/bin:$PATH" FAKE_PLAN=$plan FAKE_RUNS=$dir/runs RYN_APT_LOCK_TRIES=3 RYN_APT_LOCK_SLEEP=0
    export PATH FAKE_PLAN FAKE_RUNS RYN_APT_LOCK_TRIES RYN_APT_LOCK_SLEEP
    # shellcheck source=tests/packages.sh
    . "$packages"
    ryn_sudo=()
    ryn_apt_update
  ) >"$dir/out" 2>"$dir/err" || status=$?
  runs=$(wc -l <"$dir/runs" | tr -d ' ')
  local problems=
  [ "$status" = "$want_status" ] || problems="$problems status $status, not $want_status;"
  [ "$runs" = "$want_runs" ] || problems="$problems apt-get ran $runs times, not $want_runs;"
  if [ "$want_status" != 0 ] && ! grep -q "^E: " "$dir/err"; then
    problems="$problems apt's error is not on stderr;"
  fi
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name:$problems"
    sed 's/^/  stderr: /' "$dir/err"
  else
    echo "ok: $name"
  fi
}

check "an update that succeeds" "ok" 0 1
check "a held lock is waited for" "lock lock ok" 0 3
check "another failure is final" "broken" 1 1
check "a failure after a wait is final" "lock broken" 1 2
check "a lock held past the tries fails" "lock lock lock" 1 3

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
