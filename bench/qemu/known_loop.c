/* A guest program whose instruction count is known: `ryn_known_loop N`
 * runs a loop of N iterations written in assembly, each of
 * RYN_LOOP_INSNS instructions, and prints RYN_LOOP_INSNS.  Two runs of
 * different N therefore differ by exactly (N2 - N1) * RYN_LOOP_INSNS
 * instructions: bench/qemu/check_plugin holds insn_count's figures to
 * that.  Exits with 2 on a bad argument. */
#include <stdio.h>
#include <stdlib.h>

#if defined(__x86_64__) || defined(__i386__)
#define RYN_LOOP_INSNS 2
#define RYN_LOOP(n) __asm__ volatile("1:\n\tdec %0\n\tjnz 1b" : "+r"(n) : : "cc")
#elif defined(__aarch64__)
#define RYN_LOOP_INSNS 2
#define RYN_LOOP(n) __asm__ volatile("1:\n\tsubs %x0, %x0, #1\n\tb.ne 1b" : "+r"(n) : : "cc")
#elif defined(__arm__)
#define RYN_LOOP_INSNS 2
#define RYN_LOOP(n) __asm__ volatile("1:\n\tsubs %0, %0, #1\n\tbne 1b" : "+r"(n) : : "cc")
#elif defined(__powerpc64__)
#define RYN_LOOP_INSNS 3
#define RYN_LOOP(n) \
  __asm__ volatile("1:\n\taddi %0, %0, -1\n\tcmpdi %0, 0\n\tbne 1b" : "+b"(n) : : "cr0")
#elif defined(__s390x__)
#define RYN_LOOP_INSNS 2
#define RYN_LOOP(n) __asm__ volatile("1:\n\taghi %0, -1\n\tjne 1b" : "+d"(n) : : "cc")
#elif defined(__riscv) && __riscv_xlen == 64
#define RYN_LOOP_INSNS 2
#define RYN_LOOP(n) __asm__ volatile("1:\n\taddi %0, %0, -1\n\tbnez %0, 1b" : "+r"(n))
#else
#error "no known loop for this architecture"
#endif

int main(int argc, char **argv) {
  char *end;
  long n;
  if (argc != 2) return 2;
  n = strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || n < 1) return 2;
  RYN_LOOP(n);
  printf("%d\n", RYN_LOOP_INSNS);
  return 0;
}
