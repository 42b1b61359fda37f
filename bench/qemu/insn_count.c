/* A qemu-user TCG plugin that counts the guest instructions a program
 * executes, from its first instruction to its exit, and writes
 *   ryn-insns: COUNT
 * to qemu's log when it exits (run qemu with -d plugin -D FILE).
 *
 * Each translated block gets an inline add of its instruction count,
 * executed each time the block is entered: no callback per block, so the
 * program runs at nearly its uninstrumented speed.  A block left halfway
 * (a fault inside it) would be counted whole; the programs measured do not
 * fault.  The counter is one plain uint64_t, shared by all vCPUs without
 * atomics: exact for single-threaded guests, which is what the
 * measurements run.
 *
 * Counting the whole run keeps the plugin free of guest addresses and
 * symbols: bench/run_qemu_counts isolates a call by differences of runs. */
#include "qemu_plugin_api.h"

#include <inttypes.h>
#include <stdio.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t executed;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                           qemu_plugin_tb_n_insns(tb));
}

static void write_count(qemu_plugin_id_t id, void *userdata) {
  char line[64];
  (void)id;
  (void)userdata;
  snprintf(line, sizeof line, "ryn-insns: %" PRIu64 "\n", executed);
  qemu_plugin_outs(line);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv) {
  (void)info;
  (void)argv;
  if (argc != 0) {
    fprintf(stderr, "insn_count: takes no arguments\n");
    return 1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, write_count, NULL);
  return 0;
}
