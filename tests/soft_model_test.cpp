// The software model of the x87 format against the x87 itself: every
// operation the recurrence uses, on operands from the classes that break
// soft-float code (x87_model/operands.hpp), must give the x87's bits at its
// default settings (64-bit precision, round to nearest even), NaN signs and
// payloads included.
//
//  - On every platform the operation streams are replayed by the model and
//    must give the digests the x87 gave, block by block
//    (x87_model/x87_digests.txt).
//  - Where long double is the x87 format, each operation is also compared
//    with the hardware one by one, over RYN_SOFT_OPS operations per kind
//    (default 25000000), and the running mean after every pair of
//    sequences of RYN_SOFT_OPS / 5 pairs.
//
// A block that differs is pinned to its first operation by
// RYN_SOFT_DUMP=operation:block (e.g. RYN_SOFT_DUMP=add:17), which prints
// every operation of that block with the model's result and, on x86, the
// hardware's: run it on the failing platform and on x86 and compare.
#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "x87_model/evaluate.hpp"

namespace ryn_x87 {
// Test names and messages show the operation by its name.
void PrintTo(const operation_info &info, std::ostream *os) {
  *os << info.name;
}
}  // namespace ryn_x87

namespace {

using ryn_x87::operation;
using ryn_x87::operation_info;
using ryn_x87::result;
using ryn_x87::u64;
using ryn_x87::x87_fields;

std::string show(x87_fields f) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "[%04x %016" PRIx64 "]", f.sign_exponent, f.significand);
  return buf;
}
std::string show(result r) {
  return show(x87_fields{r.low, r.high});
}

// The committed digests, by operation name and block.
std::map<std::pair<std::string, u64>, u64> load_digests() {
  std::map<std::pair<std::string, u64>, u64> digests;
  std::ifstream in(RYN_X87_DIGESTS_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hex;
    u64 block;
    fields >> name >> block >> hex;
    digests[{name, block}] = std::strtoull(hex.c_str(), nullptr, 16);
  }
  return digests;
}

// Prints every operation of one block, for RYN_SOFT_DUMP.
void dump_block(const operation_info &info, u64 block) {
  std::printf("[ dump     ] %s block %" PRIu64 ": index operands model%s\n", info.name, block,
              RYN_LONG_DOUBLE_IS_X87 ? " x87" : "");
  if (info.op == operation::mean_update) {
    for (u64 i = block * ryn_x87::kSequencesPerBlock; i < (block + 1) * ryn_x87::kSequencesPerBlock;
         ++i) {
      const ryn_x87::sequence s = ryn_x87::sequence_number(i);
      const std::vector<result> means = ryn_x87::model_means(s);
#if RYN_LONG_DOUBLE_IS_X87
      const std::vector<result> x87 = ryn_x87::hardware_means(s);
#endif
      for (std::size_t k = 0; k < means.size(); ++k) {
        std::printf("%" PRIu64 ".%zu %s %s %s", i, k, show(s.weights[k]).c_str(),
                    show(s.values[k]).c_str(), show(means[k]).c_str());
#if RYN_LONG_DOUBLE_IS_X87
        std::printf(" %s%s", show(x87[k]).c_str(), x87[k] == means[k] ? "" : "  <- differs");
#endif
        std::printf("\n");
      }
    }
    return;
  }
  for (u64 i = block * ryn_x87::kOperationsPerBlock; i < (block + 1) * ryn_x87::kOperationsPerBlock;
       ++i) {
    const auto [a, b] = ryn_x87::operands(info.op, i);
    const result m = ryn_x87::model(info.op, a, b);
    std::printf("%" PRIu64 " %s %s %s", i, show(a).c_str(), show(b).c_str(), show(m).c_str());
#if RYN_LONG_DOUBLE_IS_X87
    const result h = ryn_x87::hardware(info.op, a, b);
    std::printf(" %s%s", show(h).c_str(), h == m ? "" : "  <- differs");
#endif
    std::printf("\n");
  }
}

class SoftModel : public ::testing::TestWithParam<operation_info> {};

TEST_P(SoftModel, ReplaysTheX87Digests) {
  const operation_info &info = GetParam();
  const char *dump = std::getenv("RYN_SOFT_DUMP");
  const std::string prefix = std::string(info.name) + ":";
  if (dump != nullptr && std::string(dump).rfind(prefix, 0) == 0) {
    dump_block(info, std::strtoull(dump + prefix.size(), nullptr, 0));
  }
  const auto digests = load_digests();
  ASSERT_FALSE(digests.empty()) << "cannot read " << RYN_X87_DIGESTS_FILE;
  int failures = 0;
  for (u64 block = 0; block < info.blocks && failures < 5; ++block) {
    const auto it = digests.find({info.name, block});
    ASSERT_NE(digests.end(), it) << info.name << " block " << block << " is missing from "
                                 << RYN_X87_DIGESTS_FILE;
    const u64 got = ryn_x87::block_digest(info.op, block, ryn_x87::model, ryn_x87::model_means);
    if (got != it->second) {
      ++failures;
      ADD_FAILURE() << info.name << " block " << block << ": the model's digest " << std::hex << got
                    << ", the x87's " << it->second
                    << "\n  find the first operation that differs with "
                    << "RYN_SOFT_DUMP=" << info.name << ":" << std::dec << block
                    << " here and on x86, and compare the two";
    }
  }
  std::printf("[ soft     ] %s: %" PRIu64 " blocks replayed\n", info.name, info.blocks);
}

#if RYN_LONG_DOUBLE_IS_X87
TEST_P(SoftModel, MatchesTheX87) {
  ASSERT_EQ(FE_TONEAREST, std::fegetround());
  const operation_info &info = GetParam();
  const u64 n = ryn_test::env_or("RYN_SOFT_OPS", 25000000);
  int failures = 0;
  if (info.op == operation::mean_update) {
    u64 pairs = 0;
    for (u64 i = 0; pairs < n / 5 && failures == 0; ++i) {
      const ryn_x87::sequence s = ryn_x87::sequence_number(i);
      const std::vector<result> model = ryn_x87::model_means(s), x87 = ryn_x87::hardware_means(s);
      for (std::size_t k = 0; k < s.weights.size(); ++k) {
        if (model[k] == x87[k]) continue;
        ++failures;
        ADD_FAILURE() << "sequence " << i << ", pair " << k << ": w " << show(s.weights[k])
                      << ", x " << show(s.values[k]) << "\n  x87:  " << show(x87[k])
                      << "\n  soft: " << show(model[k]);
        break;
      }
      pairs += s.weights.size();
    }
    std::printf("[ soft     ] %" PRIu64 " pairs of running means compared\n", pairs);
    return;
  }
  for (u64 i = 0; i < n && failures < 10; ++i) {
    const auto [a, b] = ryn_x87::operands(info.op, i);
    const result m = ryn_x87::model(info.op, a, b), h = ryn_x87::hardware(info.op, a, b);
    if (m == h) continue;
    ++failures;
    ADD_FAILURE() << info.name << " " << i << ": " << show(a) << " " << show(b)
                  << "\n  x87:  " << show(h) << "\n  soft: " << show(m);
  }
  std::printf("[ soft     ] %" PRIu64 " operations %s compared\n", n, info.name);
}

#endif

INSTANTIATE_TEST_SUITE_P(Operations, SoftModel, ::testing::ValuesIn(ryn_x87::kOperations),
                         [](const ::testing::TestParamInfo<operation_info> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
