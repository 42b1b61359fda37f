# shellcheck shell=bash
# Sourced by bench/run_qemu_counts and bench/qemu/check_plugin.
#
# ryn_qemu_count QEMU SYSROOT PLUGIN PROGRAM [ARGUMENT...]
# runs PROGRAM under the qemu-user program QEMU with the counting plugin
# PLUGIN (insn_count.c) and prints the guest instructions it executed.
# SYSROOT is the cross tree the program's loader and libraries come from
# (as in cmake/qemu-run.sh), or empty for a program of the host's own
# architecture.  The program's standard output is dropped.  Fails, saying
# why on standard error, when the program exits with a nonzero status or
# qemu logs no count (or more than one).
ryn_qemu_count() {
  local qemu=$1 sysroot=$2 plugin=$3
  shift 3
  local log status=0 count
  log=$(mktemp)
  local args=(-plugin "$plugin" -d plugin -D "$log")
  [ -z "$sysroot" ] || args+=(-L "$sysroot" -E "LD_LIBRARY_PATH=$sysroot/lib")
  "$qemu" "${args[@]}" "$@" >/dev/null || status=$?
  count=$(sed -n 's/^ryn-insns: \([0-9][0-9]*\)$/\1/p' "$log")
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "ryn_qemu_count: '$*' exited with status $status under $qemu" >&2
    return 1
  fi
  if ! [[ "$count" =~ ^[0-9]+$ ]]; then
    echo "ryn_qemu_count: no single instruction count in $qemu's log for '$*'" >&2
    return 1
  fi
  echo "$count"
}

# ryn_check_plugin QEMU SYSROOT PLUGIN LOOP
# holds the plugin's counts to ryn_known_loop's (LOOP, built for QEMU's
# architecture): runs of N and 2N iterations differ by exactly N times the
# loop's instructions per iteration, for N from 1 to 10^6.
ryn_check_plugin() {
  local qemu=$1 sysroot=$2 plugin=$3 loop=$4 per_iteration n one two
  per_iteration=$("$qemu" ${sysroot:+-L "$sysroot" -E "LD_LIBRARY_PATH=$sysroot/lib"} "$loop" 1) || return 1
  if ! [[ "$per_iteration" =~ ^[1-9][0-9]*$ ]]; then
    echo "ryn_check_plugin: $loop printed '$per_iteration', not its instructions per iteration" >&2
    return 1
  fi
  for n in 1 1000 1000000; do
    one=$(ryn_qemu_count "$qemu" "$sysroot" "$plugin" "$loop" "$n") || return 1
    two=$(ryn_qemu_count "$qemu" "$sysroot" "$plugin" "$loop" $((2 * n))) || return 1
    if [ $((two - one)) -ne $((n * per_iteration)) ]; then
      echo "ryn_check_plugin: $qemu: $((2 * n)) iterations counted $((two - one)) instructions" \
        "more than $n, not $((n * per_iteration))" >&2
      return 1
    fi
  done
}
