// Writes the x87's digests of the operation streams (x87_digests.txt):
// one line per block, "operation block digest", for the blocks every
// platform replays.  Runs where long double is the x87 format; the test
// x87_digests.reproducible checks that the committed file is what the
// hardware gives.
//
// usage: ryn_write_x87_digests OUT_FILE
#include <cinttypes>
#include <cstdio>

#include "../generator_output.hpp"
#include "evaluate.hpp"

int main(int argc, char **argv) {
  std::FILE *out = ryn_test::open_generator_output(argc, argv);
  if (out == nullptr) return 2;
  std::fprintf(
      out,
      "# The x87's results on the operation streams of tests/x87_model/operands.hpp, one\n"
      "# FNV-1a digest per block (%" PRIu64 " operations, or %" PRIu64
      " sequences of pairs), written on x86 by\n"
      "# tests/x87_model/write_digests.cpp.  Every platform's software model must match.\n",
      ryn_x87::kOperationsPerBlock, ryn_x87::kSequencesPerBlock);
  for (const ryn_x87::operation_info &info : ryn_x87::kOperations) {
    for (std::uint64_t block = 0; block < info.blocks; ++block) {
      const std::uint64_t d =
          ryn_x87::block_digest(info.op, block, ryn_x87::hardware, ryn_x87::hardware_means);
      std::fprintf(out, "%s %" PRIu64 " %016" PRIx64 "\n", info.name, block, d);
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
