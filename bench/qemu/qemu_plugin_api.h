/* The part of qemu's TCG plugin API (QEMU_PLUGIN_VERSION 1) that
 * insn_count.c uses, declared here because Debian ships qemu-user without
 * the plugin header.  qemu-user resolves these symbols from its own
 * executable when it loads the plugin.  Checked against qemu-user 7.2
 * (Debian bookworm), whose plugin API is version 1; later qemu releases
 * changed the API (version 2 and up) and are not covered.
 *
 * qemu_info_t is left opaque: the plugin never reads it, so its layout,
 * which grew between releases, does not matter here. */
#ifndef RYN_BENCH_QEMU_PLUGIN_API_H
#define RYN_BENCH_QEMU_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;

/* The API version the plugin was written for; qemu refuses a plugin whose
 * version lies outside the range it supports. */
extern QEMU_PLUGIN_EXPORT int qemu_plugin_version;
#define QEMU_PLUGIN_VERSION 1

/* Called once, when qemu loads the plugin; nonzero refuses the load. */
QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv);

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

/* The inline operations qemu emits into translated code; ADD_U64 adds imm
 * to the uint64_t at ptr each time the block runs. */
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
/* Writes to qemu's log: seen only with -d plugin (and -D FILE to send it
 * to a file rather than standard error). */
void qemu_plugin_outs(const char *string);

#endif
