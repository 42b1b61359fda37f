// The stream states written on x86-64 by the native backend
// (vectors/stream_states.txt), replayed: every platform and backend must
// write the same state after the first part of each call, resume the
// written state over the rest to the same bytes, finish it to the same
// bits, and merge the listed states to the same bytes.  This is how a
// state saved on one machine is known to resume on another.
#include <ryn/stream.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stream_support.hpp"
#include "test_support.hpp"

namespace {

// Reads the vector file record by record, turning hex fields back into states and doubles, and
// collects the differences of each record as text, empty when all bits match. A "resume" record
// spans three lines, its weights and values following the header, and goes through replay; a
// "merge" record is one line, checked in the loop itself. Each step starts from a state in the
// file, not from one just computed, so a mismatch in one step doesn't spread to the next.
ryn_stream_state parse_state(const std::string &text) {
  ryn_stream_state s{};
  for (std::size_t i = 0; i < sizeof s.bytes && 2 * i + 1 < text.size(); ++i) {
    s.bytes[i] =
        static_cast<unsigned char>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
  }
  return s;
}
// The text is the bit pattern in hex, not a number: "3ff0000000000000" gives 1.0. No decimal
// rounding can creep in, and NaN payloads survive.
double parse_double(const std::string &text) {
  return ryn_test::double_from_bits(std::strtoull(text.c_str(), nullptr, 16));
}

template <class T>
std::vector<T> parse_elements(const std::string &line, std::size_t count) {
  std::istringstream in(line);
  std::vector<T> out(count);
  std::string token;
  for (T &e : out) {
    in >> token;
    const std::uint64_t bits = std::strtoull(token.c_str(), nullptr, 16);
    if constexpr (sizeof(T) == 4) {
      // Narrowed by value before the copy, so that the pattern 3f800000 gives 1.0f on either byte
      // order; four bytes copied straight from the 64-bit integer would be its zero half on a
      // big-endian machine.
      const auto b32 = static_cast<std::uint32_t>(bits);
      std::memcpy(&e, &b32, sizeof e);
    } else {
      std::memcpy(&e, &bits, sizeof e);
    }
  }
  return out;
}

// Resumes the calls of one line and reports what differs.
template <class T>
std::string replay(std::size_t count, std::size_t split, const std::string &weights,
                   const std::string &values, const ryn_stream_state &after_split,
                   const ryn_stream_state &after_all, double mean, double total) {
  const std::vector<T> w = parse_elements<T>(weights, count), x = parse_elements<T>(values, count);
  std::string bad;
  ryn_stream_state s{};
  ryn::stream::resume(s, w.data(), x.data(), split);
  if (!ryn_test::same_state(after_split, s)) bad += " first part wrote " + ryn_test::hex(s) + ";";
  ryn_stream_state resumed = after_split;
  // With count 5 and split 2 this feeds elements 2 to 4. The split must not exceed count, since
  // the subtraction is unsigned.
  ryn::stream::resume(resumed, w.data() + split, x.data() + split, count - split);
  if (!ryn_test::same_state(after_all, resumed))
    bad += " the written state resumed to " + ryn_test::hex(resumed) + ";";
  double got_total;
  const double got = ryn::stream::finish(after_all, &got_total);
  // Compared as bits because an expected NaN would differ from itself under ==.
  if (!ryn_test::same_bits(mean, got) || !ryn_test::same_bits(total, got_total)) {
    bad += " finished as " + ryn_test::hex(got) + ", total " + ryn_test::hex(got_total) + ";";
  }
  return bad;
}

TEST(StreamVectors, StatesWrittenOnX86ResumeAndMergeEverywhere) {
  std::ifstream in(RYN_STREAM_STATES_FILE);
  ASSERT_TRUE(in.good()) << "cannot open " << RYN_STREAM_STATES_FILE;
  std::string line;
  int resumes = 0, merges = 0, invalid = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream h(line);
    std::string kind;
    h >> kind;
    std::string bad;
    if (kind == "resume") {
      std::string type, first, all, mean, total, weights, values;
      std::size_t count, split;
      h >> type >> count >> split >> first >> all >> mean >> total;
      // Both data lines are consumed here; left unread, the outer loop would take them for records
      // and stop at the "merge" check.
      ASSERT_TRUE(std::getline(in, weights) && std::getline(in, values));
      bad = type == "float"
                ? replay<float>(count, split, weights, values, parse_state(first), parse_state(all),
                                parse_double(mean), parse_double(total))
                : replay<double>(count, split, weights, values, parse_state(first),
                                 parse_state(all), parse_double(mean), parse_double(total));
      ++resumes;
    } else {
      ASSERT_EQ("merge", kind);
      std::string a, b, merged, mean, total;
      h >> a >> b >> merged >> mean >> total;
      ryn_stream_state into = parse_state(a);
      ryn::stream::merge(into, parse_state(b));
      if (!ryn_test::same_state(parse_state(merged), into))
        bad += " merged to " + ryn_test::hex(into) + ";";
      double got_total;
      const double got = ryn::stream::finish(parse_state(merged), &got_total);
      if (!ryn_test::same_bits(parse_double(mean), got) ||
          !ryn_test::same_bits(parse_double(total), got_total)) {
        bad += " finished as " + ryn_test::hex(got) + ", total " + ryn_test::hex(got_total) + ";";
      }
      invalid += std::isnan(got_total);
      ++merges;
    }
    // The count goes up only for a failing record, and past ten the details are dropped: 25
    // failures print ten records, and the check after the loop still reports 25.
    if (!bad.empty() && ++failures <= 10) ADD_FAILURE() << line << "\n ->" << bad;
  }
  EXPECT_EQ(0, failures);
  EXPECT_EQ(300, resumes) << "the state file is incomplete";
  EXPECT_EQ(500, merges) << "the state file is incomplete";
  // At least one merge must total NaN, so the invalid case can't drop out of the vectors
  // unnoticed.
  EXPECT_GT(invalid, 0);
  std::printf("[ states   ] %d resumes and %d merges (%d invalid) reproduced\n", resumes - failures,
              merges, invalid);
}

}  // namespace
