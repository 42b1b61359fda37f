// ryn_stream: chunks resumed at random split points give the single call's
// bits; merges, finishes and invalid states do what <ryn/stream.h> says;
// separate states are independent across threads.
#include <ryn/stats.h>
#include <ryn/stream.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "oracle/random_calls.hpp"
#include "stream_support.hpp"
#include "test_support.hpp"

namespace {

using ryn_test::kIndefinite;
using ryn_test::kMinusZero;
using ryn_test::kOne;
using ryn_test::kPlusInfinity;
using ryn_test::kPlusZero;
using ryn_test::kPoisonState;
using ryn_test::state_of;
using ryn_test::x87_encoding;
using ryn_test::x87_normal;

template <class T>
class StreamResume : public ::testing::Test {};
TYPED_TEST_SUITE(StreamResume, ryn_test::element_types, ryn_test::type_names);

// Random calls of the oracle tests' kinds (specials, subnormals, rejected
// weights, strides 0 to 4, shared arrays, every rounding mode), each cut at
// random points -- none, a few, or between every pair -- and fed chunk by
// chunk, the state copied between chunks as a saved one would be.  The
// state must be that of one resume over the whole call, and its mean the
// core function's bits.
TYPED_TEST(StreamResume, RandomSplitsGiveTheSingleCall) {
  using T = TypeParam;
  constexpr std::uint64_t kSeed = 20261223;
  constexpr std::uint64_t kCalls = 20000;
  int failures = 0;
  for (std::uint64_t i = 0; i < kCalls && failures < 5; ++i) {
    const ryn_oracle::recorded_call<T> c = ryn_oracle::random_call<T>(kSeed, i);
    if (c.count == 0) continue;
    ryn_test::splitmix rng(i * 0x9e3779b97f4a7c15u + 1);
    std::vector<std::size_t> cuts = {0, c.count};
    if (c.count <= 48 && rng.chance(0.25)) {
      for (std::size_t k = 1; k < c.count; ++k) cuts.push_back(k);
    } else {
      for (std::uint64_t k = rng.below(5); k > 0; --k) cuts.push_back(rng.below(c.count + 1));
    }
    std::sort(cuts.begin(), cuts.end());

    ryn_test::rounding_scope mode(c.fe_mode);
    const double expected = ryn_oracle::library(c);
    ryn_stream_state whole{};
    ryn::stream::resume(whole, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
    ryn_stream_state chunked{};
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      ryn_stream_state saved;
      std::memcpy(&saved, &chunked, sizeof saved);
      ryn::stream::resume(saved, c.weights() + cuts[k] * c.weight_stride, c.weight_stride,
                          c.values() + cuts[k] * c.value_stride, c.value_stride,
                          cuts[k + 1] - cuts[k]);
      chunked = saved;
    }
    const double got = ryn::stream::finish(chunked);
    if (!ryn_test::same_state(whole, chunked) || !ryn_test::same_bits(expected, got)) {
      ++failures;
      std::string at;
      for (std::size_t cut : cuts) at += " " + std::to_string(cut);
      ADD_FAILURE() << "call " << i << " of seed " << kSeed << ", cut at" << at
                    << ": chunked state " << ryn_test::hex(chunked) << ", whole "
                    << ryn_test::hex(whole) << "; mean " << ryn_test::hex(got) << ", core call "
                    << ryn_test::hex(expected) << "\n"
                    << ryn_oracle::describe(c);
    }
  }
}

TYPED_TEST(StreamResume, CountZeroLeavesTheStateAndReadsNothing) {
  using T = TypeParam;
  const T *none = nullptr;
  const ryn_stream_state before = state_of(x87_normal(3), x87_normal(-2, 5));
  ryn_stream_state s = before;
  ryn::stream::resume(s, none, 1, none, 1, 0);
  EXPECT_SAME_STATE(before, s);
  ryn_stream_state empty{};
  ryn::stream::resume(empty, none, 0, none, 0, 0);
  EXPECT_SAME_STATE(ryn_stream_state{}, empty);
}

// ryn_stream_resume_lanes against ryn_stream_resume on each lane alone.
// A layout places lane j's pair i at (weights + j * weight_lane_stride +
// i * weight_stride, values + ...), the lane strides signed here and passed
// as size_t, so that a negative one wraps to a step back.
struct lanes_layout {
  const char *why;
  std::size_t count, weight_stride;
  std::ptrdiff_t weight_lane_stride;  // in elements
  std::size_t value_stride;
  std::ptrdiff_t value_lane_stride;
};

const lanes_layout kLanesLayouts[] = {
    {"columns of a matrix, one column of weights", 37, 1, 0, 64, 1},
    {"rows end to end, weights per row", 29, 1, 29, 1, 29},
    {"every lane on the same pairs", 23, 2, 0, 3, 0},
    {"lanes stepping back", 31, 1, -31, 2, -2},
    {"element strides 0: one pair repeated", 9, 0, 1, 0, 1},
    {"one pair per lane", 1, 1, 2, 1, 3},
};

// Around the lanes the kernel runs side by side (two on the x87, one with
// the software backend) and many.
const std::size_t kLaneCounts[] = {1, 2, 3, 4, 5, 64};

template <class T>
class StreamResumeLanes : public ::testing::Test {};
TYPED_TEST_SUITE(StreamResumeLanes, ryn_test::element_types, ryn_test::type_names);

// Random states (a tenth invalid) resumed over random pairs (rejected
// weights and special values of every kind, under every rounding mode):
// every lane's state must be that of resume on the lane alone.
TYPED_TEST(StreamResumeLanes, EachLaneIsItsOwnResume) {
  using T = TypeParam;
  constexpr int kTrials = 6;
  int failures = 0;
  for (const lanes_layout &layout : kLanesLayouts) {
    for (std::size_t lanes : kLaneCounts) {
      for (int trial = 0; trial < kTrials && failures < 5; ++trial) {
        ryn_test::splitmix rng(20261225 + 1000 * lanes + 97 * static_cast<std::uint64_t>(trial) +
                               layout.count);
        const std::ptrdiff_t wl = layout.weight_lane_stride, vl = layout.value_lane_stride;
        // The elements the lanes reach, from the lowest offset to the highest.
        auto span = [&](std::size_t stride, std::ptrdiff_t lane_stride, std::ptrdiff_t *first) {
          const std::ptrdiff_t last_lane = lane_stride * static_cast<std::ptrdiff_t>(lanes - 1);
          const std::ptrdiff_t last_pair = static_cast<std::ptrdiff_t>((layout.count - 1) * stride);
          *first = std::min<std::ptrdiff_t>(0, last_lane);
          return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, last_lane) - *first +
                                          last_pair + 1);
        };
        std::ptrdiff_t w0 = 0, x0 = 0;
        std::vector<T> ws(span(layout.weight_stride, wl, &w0)),
            xs(span(layout.value_stride, vl, &x0));
        const ryn_oracle::profile<T> wp = ryn_oracle::draw_profile<T>(rng, true);
        const ryn_oracle::profile<T> xp = ryn_oracle::draw_profile<T>(rng, false);
        const double reject = rng.chance(0.5) ? 0.3 : 0.02;
        for (T &w : ws) w = ryn_oracle::draw_weight(rng, wp, reject);
        for (T &x : xs) x = ryn_oracle::draw(rng, xp, ryn_oracle::draw_kind(rng, xp));
        const T *w = ws.data() - w0;  // lane 0's first element
        const T *x = xs.data() - x0;
        std::vector<ryn_stream_state> states(lanes);
        for (ryn_stream_state &st : states) st = ryn_test::random_state(rng, 0.1);
        std::vector<ryn_stream_state> expected = states;

        ryn_test::rounding_scope mode(ryn_test::kRoundingModes[rng.below(4)]);
        for (std::size_t j = 0; j < lanes; ++j) {
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j);
          ryn::stream::resume(expected[j], w + at * wl, layout.weight_stride, x + at * vl,
                              layout.value_stride, layout.count);
        }
        ryn::stream::resume_lanes(states.data(), lanes, w, layout.weight_stride,
                                  static_cast<std::size_t>(wl), x, layout.value_stride,
                                  static_cast<std::size_t>(vl), layout.count);
        for (std::size_t j = 0; j < lanes; ++j) {
          if (ryn_test::same_state(expected[j], states[j])) continue;
          ++failures;
          ADD_FAILURE() << layout.why << ", " << lanes << " lanes, trial " << trial << ": lane "
                        << j << " is " << ryn_test::hex(states[j]) << ", alone "
                        << ryn_test::hex(expected[j]);
        }
      }
    }
  }
}

// count 0 (or no lanes) changes no state and reads nothing: null arrays.
TYPED_TEST(StreamResumeLanes, CountZeroOrNoLanesReadsNothing) {
  using T = TypeParam;
  const T *none = nullptr;
  ryn_test::splitmix rng(7);
  ryn_stream_state states[5];
  for (ryn_stream_state &st : states) st = ryn_test::random_state(rng);
  ryn_stream_state before[5];
  std::memcpy(before, states, sizeof states);
  ryn::stream::resume_lanes(states, 5, none, 1, 1, none, 1, 1, 0);
  ryn::stream::resume_lanes(nullptr, 0, none, 1, 1, none, 1, 1, 3);
  for (int j = 0; j < 5; ++j) EXPECT_SAME_STATE(before[j], states[j]);
}

// ryn_stream_resume_groups against ryn_stream_resume on each group's rows
// alone, gathered in row order.  A layout draws each row's group.
using group_draw = std::int64_t (*)(ryn_test::splitmix &rng, std::size_t row, std::size_t groups);
struct groups_layout {
  const char *why;
  std::size_t rows, groups;
  group_draw draw;
  bool group_0_rejected;  // every weight of group 0 not greater than zero
};

std::int64_t uniform_group(ryn_test::splitmix &rng, std::size_t, std::size_t groups) {
  return static_cast<std::int64_t>(rng.below(groups));
}
const groups_layout kGroupsLayouts[] = {
    {"one group", 300, 1, uniform_group, false},
    {"every row its own group", 200, 200,
     [](ryn_test::splitmix &, std::size_t row, std::size_t) {
       return static_cast<std::int64_t>(row);
     },
     false},
    {"skewed sizes: group k about twice as likely as k+1", 600, 12,
     [](ryn_test::splitmix &rng, std::size_t, std::size_t groups) {
       std::size_t k = 0;
       while (k + 1 < groups && rng.chance(0.5)) ++k;
       return static_cast<std::int64_t>(k);
     },
     false},
    {"even groups empty", 400, 40,
     [](ryn_test::splitmix &rng, std::size_t, std::size_t groups) {
       return static_cast<std::int64_t>(2 * rng.below(groups / 2) + 1);
     },
     false},
    {"group 0's weights all rejected", 400, 7, uniform_group, true},
};

template <class T>
class StreamResumeGroups : public ::testing::Test {};
TYPED_TEST_SUITE(StreamResumeGroups, ryn_test::element_types, ryn_test::type_names);

// Random pairs (special values, rejected weights, every rounding mode),
// states starting empty or random (a tenth invalid), group indices strided
// among other data: every group's state must be resume's over its rows.
TYPED_TEST(StreamResumeGroups, EachGroupIsItsOwnResume) {
  using T = TypeParam;
  constexpr int kTrials = 4;
  constexpr std::size_t kGroupStride = 3, kWeightStride = 2;
  int failures = 0;
  for (const groups_layout &layout : kGroupsLayouts) {
    for (int trial = 0; trial < kTrials && failures < 5; ++trial) {
      ryn_test::splitmix rng(20261226 + 31 * static_cast<std::uint64_t>(trial) + layout.rows +
                             layout.groups);
      const std::size_t n = layout.rows;
      std::vector<std::int64_t> g(n * kGroupStride, -1);
      std::vector<T> ws(n * kWeightStride), xs(n);
      const ryn_oracle::profile<T> wp = ryn_oracle::draw_profile<T>(rng, true);
      const ryn_oracle::profile<T> xp = ryn_oracle::draw_profile<T>(rng, false);
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = layout.draw(rng, i, layout.groups);
        g[i * kGroupStride] = k;
        ws[i * kWeightStride] =
            layout.group_0_rejected && k == 0 ? T(-1) : ryn_oracle::draw_weight(rng, wp, 0.1);
        xs[i] = ryn_oracle::draw(rng, xp, ryn_oracle::draw_kind(rng, xp));
      }
      std::vector<ryn_stream_state> states(layout.groups);
      if (trial % 2 == 1) {
        for (ryn_stream_state &st : states) st = ryn_test::random_state(rng, 0.1);
      }
      std::vector<ryn_stream_state> expected = states;

      ryn_test::rounding_scope mode(ryn_test::kRoundingModes[rng.below(4)]);
      for (std::size_t k = 0; k < layout.groups; ++k) {
        std::vector<T> gw, gx;
        for (std::size_t i = 0; i < n; ++i) {
          if (g[i * kGroupStride] != static_cast<std::int64_t>(k)) continue;
          gw.push_back(ws[i * kWeightStride]);
          gx.push_back(xs[i]);
        }
        ryn::stream::resume(expected[k], gw.data(), gx.data(), gw.size());
      }
      const std::size_t returned =
          ryn::stream::resume_groups(states.data(), layout.groups, g.data(), kGroupStride,
                                     ws.data(), kWeightStride, xs.data(), 1, n);
      EXPECT_EQ(n, returned) << layout.why;
      for (std::size_t k = 0; k < layout.groups; ++k) {
        if (ryn_test::same_state(expected[k], states[k])) continue;
        ++failures;
        ADD_FAILURE() << layout.why << ", trial " << trial << ": group " << k << " is "
                      << ryn_test::hex(states[k]) << ", alone " << ryn_test::hex(expected[k]);
      }
    }
  }
}

// An index outside the states, anywhere among the rows, is reported as its
// row, and no state changes, those of the rows before it included.
TYPED_TEST(StreamResumeGroups, BadIndexChangesNoState) {
  using T = TypeParam;
  constexpr std::size_t kRows = 50, kGroups = 4;
  const std::int64_t bad_values[] = {kGroups, -1, INT64_MIN, INT64_MAX, std::int64_t{1} << 32};
  const std::size_t bad_rows[] = {0, 1, 17, kRows - 1};
  const std::vector<T> w(kRows, T(1)), x(kRows, T(2));
  for (std::int64_t bad : bad_values) {
    for (std::size_t at : bad_rows) {
      std::vector<std::int64_t> g(kRows);
      for (std::size_t i = 0; i < kRows; ++i) g[i] = static_cast<std::int64_t>(i % kGroups);
      g[at] = bad;
      if (at + 1 < kRows) g[kRows - 1] = -7;  // a later bad index: the first is reported
      ryn_test::splitmix rng(static_cast<std::uint64_t>(bad) + at);
      std::vector<ryn_stream_state> states(kGroups);
      for (ryn_stream_state &st : states) st = ryn_test::random_state(rng);
      const std::vector<ryn_stream_state> before = states;
      EXPECT_EQ(at, ryn::stream::resume_groups(states.data(), kGroups, g.data(), 1, w.data(), 1,
                                               x.data(), 1, kRows))
          << "index " << bad << " at row " << at;
      for (std::size_t k = 0; k < kGroups; ++k) EXPECT_SAME_STATE(before[k], states[k]);
    }
  }
  // No states at all: the first row is out of range.  count 0 reads nothing.
  const std::int64_t zero = 0;
  EXPECT_EQ(0u, ryn::stream::resume_groups(nullptr, 0, &zero, 1, w.data(), 1, x.data(), 1, 1));
  const T *none = nullptr;
  EXPECT_EQ(0u, ryn::stream::resume_groups(nullptr, 0, nullptr, 1, none, 1, none, 1, 0));
}

// The state's bytes are the documented layout, whatever the platform: the
// weights 1, 3 and samples 2, 6 leave total 4 and mean 5.
TYPED_TEST(StreamResume, WritesTheDocumentedBytes) {
  using T = TypeParam;
  const T w[] = {1, 3};
  const T x[] = {2, 6};
  ryn_stream_state s{};
  ryn::stream::resume(s, w, x, 2);
  const unsigned char expected[20] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x40,  // 4: 2^2, integer bit
                                      0, 0, 0, 0, 0, 0, 0, 0xa0, 0x01, 0x40};  // 5: 1.25 * 2^2
  EXPECT_EQ(ryn_test::hex(expected, 20), ryn_test::hex(s));
  double total = 0;
  EXPECT_SAME_BITS(0x1.4p+2, ryn::stream::finish(s, &total));
  EXPECT_SAME_BITS(0x1p+2, total);
}

// Merges worked by hand: into (earlier pairs) and later, and the state the
// merge leaves.
struct merge_case {
  const char *why;
  x87_encoding total, mean, later_total, later_mean;
  x87_encoding merged_total, merged_mean;
};

constexpr std::uint64_t kHalf = std::uint64_t{1} << 62;  // a fraction of one half
const x87_encoding kQuietNaNPayload{0xc000000000001234u, 0x7fff};
const x87_encoding kLargest = x87_normal(16383, 0x7fffffffffffffffu);

const merge_case kMergeCases[] = {
    {"an empty later state changes nothing", kOne, x87_normal(1), kPlusZero, kPlusZero, kOne,
     x87_normal(1)},
    {"two empty states", kPlusZero, kPlusZero, kPlusZero, kPlusZero, kPlusZero, kPlusZero},
    {"an empty state takes the later one", kPlusZero, kPlusZero, x87_normal(1, kHalf),
     x87_normal(2, kHalf), x87_normal(1, kHalf), x87_normal(2, kHalf)},
    // total 1 + 3 = 4, q = 3/4, mean 2 + (6 - 2) * 3/4 = 5
    {"weights 1 and 3, means 2 and 6", kOne, x87_normal(1), x87_normal(1, std::uint64_t{1} << 62),
     x87_normal(2, std::uint64_t{1} << 62), x87_normal(2), x87_normal(2, std::uint64_t{1} << 61)},
    // 0 + (-0 - 0) * 1 is +0 in round-to-nearest, as the first pair's sample
    {"a later mean of -0 becomes +0", kPlusZero, kPlusZero, kOne, kMinusZero, kOne, kPlusZero},
    // q = inf / inf, as for an infinite weight
    {"an infinite later total makes the mean NaN", kOne, x87_normal(1), kPlusInfinity,
     x87_normal(0), kPlusInfinity, ryn_test::kIndefiniteX87},
    // q = 1 / inf = 0: the later part carries no weight
    {"after an infinite total the later mean does not count", kPlusInfinity, x87_normal(1), kOne,
     x87_normal(5), kPlusInfinity, x87_normal(1)},
    // the totals overflow to inf, q = w / inf = 0
    {"totals that overflow", kLargest, kOne, kLargest, x87_normal(1), kPlusInfinity, kOne},
    {"a NaN mean passes on with its payload", kOne, x87_normal(1), kOne, kQuietNaNPayload,
     x87_normal(1), kQuietNaNPayload},
};

TEST(StreamMerge, WorkedCases) {
  for (const merge_case &c : kMergeCases) {
    SCOPED_TRACE(c.why);
    ryn_stream_state into = state_of(c.total, c.mean);
    ryn::stream::merge(into, state_of(c.later_total, c.later_mean));
    EXPECT_SAME_STATE(state_of(c.merged_total, c.merged_mean), into);
  }
}

// into and later may be one state: it is read in full before it is written.
TEST(StreamMerge, IntoItself) {
  const ryn_stream_state s = state_of(x87_normal(0, 0x123456789u), x87_normal(4, 0xabcdefu));
  ryn_stream_state copy = s, same = s;
  ryn::stream::merge(copy, s);
  ryn::stream::merge(same, same);
  EXPECT_SAME_STATE(copy, same);
  EXPECT_FALSE(ryn_test::same_state(s, same));
}

// Valid states at the edges, finished: the mean and the total, each rounded
// once to double.
struct finish_case {
  const char *why;
  x87_encoding total, mean;
  double expected_mean, expected_total;
};

const finish_case kFinishCases[] = {
    {"the empty state", kPlusZero, kPlusZero, 0x0p+0, 0x0p+0},
    {"a mean of -0, as round-down leaves it", kOne, kMinusZero, -0x0p+0, 0x1p+0},
    {"an infinite total", kPlusInfinity, x87_normal(2, std::uint64_t{1} << 62), 0x1.8p+2, INFINITY},
    // only long double weights can be this small
    {"a total below every double rounds to +0", {1, 0}, x87_normal(2), 0x1p+2, 0x0p+0},
    {"a mean beyond the doubles", kOne, x87_normal(2000), INFINITY, 0x1p+0},
    {"a NaN mean keeps its sign and the top of its payload",
     kOne,
     {0xc000000000000800u, 0xffff},
     ryn_test::double_from_bits(0xfff8000000000001u),
     0x1p+0},
    {"a 64-bit mean rounds once", x87_normal(0), x87_normal(0, 0x400u | 0x1u), 0x1.0000000000001p+0,
     0x1p+0},
};

TEST(StreamFinish, EdgeStates) {
  for (const finish_case &c : kFinishCases) {
    SCOPED_TRACE(c.why);
    const ryn_stream_state s = state_of(c.total, c.mean);
    double total = 1;
    EXPECT_SAME_BITS(c.expected_mean, ryn::stream::finish(s, &total));
    EXPECT_SAME_BITS(c.expected_total, total);
    EXPECT_SAME_BITS(c.expected_mean, ryn::stream::finish(s));
  }
}

// States whose bytes the functions never write.  Each must finish as NaN,
// total included; survive resume and merge unchanged (no element read: the
// arrays are null); and poison a valid state it is merged into.
struct invalid_case {
  const char *why;
  x87_encoding total, mean;
};

const invalid_case kInvalidCases[] = {
    {"a negative total", x87_normal(0, 0, true), kOne},
    {"a total of -0", kMinusZero, kPlusZero},
    {"a total of -inf", ryn_test::kMinusInfinity, kOne},
    {"a quiet NaN total", {0xc000000000000000u, 0x7fff}, kOne},
    {"a signalling NaN total", {0x8000000000000001u, 0x7fff}, kOne},
    {"a zero total with a nonzero mean", kPlusZero, kOne},
    {"a zero total with a mean of -0", kPlusZero, kMinusZero},
    {"a zero total with a NaN mean", kPlusZero, kQuietNaNPayload},
    {"an unnormal total (integer bit clear)", {0x4000000000000000u, 0x3fff}, kOne},
    {"a pseudo-denormal total (integer bit set, exponent 0)", {0x8000000000000000u, 0}, kOne},
    {"an unnormal mean", kOne, {0x4000000000000000u, 0x3fff}},
    {"a pseudo-denormal mean", kOne, {0x8000000000000001u, 0x8000}},
    {"a pseudo-infinity mean", kOne, {0, 0x7fff}},
    {"a pseudo-NaN mean", kOne, {0x4000000000000000u, 0xffff}},
    {"a signalling NaN mean", kOne, {0x8000000000000001u, 0x7fff}},
    {"all bytes 0xff", {~std::uint64_t{0}, 0xffff}, {~std::uint64_t{0}, 0xffff}},
    {"the poison itself", ryn_test::kIndefiniteX87, ryn_test::kIndefiniteX87},
};

TEST(StreamInvalid, StatesStayInvalid) {
  const double *none = nullptr;
  const float *no_floats = nullptr;
  const long double *no_long_doubles = nullptr;
  const ryn_stream_state valid = state_of(x87_normal(1), x87_normal(3));
  for (const invalid_case &c : kInvalidCases) {
    SCOPED_TRACE(c.why);
    const ryn_stream_state bad = state_of(c.total, c.mean);
    double total = 0;
    EXPECT_SAME_BITS(kIndefinite, ryn::stream::finish(bad, &total));
    EXPECT_SAME_BITS(kIndefinite, total);

    ryn_stream_state s = bad;
    ryn::stream::resume(s, none, 1, none, 1, 3);
    ryn::stream::resume(s, no_floats, 1, no_floats, 1, 3);
    ryn::stream::resume(s, no_long_doubles, 1, no_long_doubles, 1, 3);
    ryn::stream::merge(s, valid);
    ryn::stream::merge(s, ryn_stream_state{});
    EXPECT_SAME_STATE(bad, s);

    ryn_stream_state into = valid;
    ryn::stream::merge(into, bad);
    EXPECT_SAME_STATE(kPoisonState, into);
    ryn_stream_state empty{};
    ryn::stream::merge(empty, bad);
    EXPECT_SAME_STATE(kPoisonState, empty);
  }
}

// A worked double mean fed from several threads at once, each on a state
// of its own and in chunks of its own size, then merged with another
// thread-local state: the same bits as a lone caller's.
template <class T>
class StreamConcurrency : public ::testing::Test {};
TYPED_TEST_SUITE(StreamConcurrency, ryn_test::element_types, ryn_test::type_names);

TYPED_TEST(StreamConcurrency, SeparateStatesFromManyThreads) {
  using T = TypeParam;
  constexpr std::size_t kPairs = 4096;
  constexpr int kThreads = 8;
  ryn_test::splitmix rng(20261223);
  std::vector<T> w(kPairs), x(kPairs);
  for (std::size_t i = 0; i < kPairs; ++i) {
    w[i] = static_cast<T>(rng.unit() * 1.25 - 0.25);  // a fifth rejected
    x[i] = static_cast<T>(100 + 30 * rng.unit());
  }
  const std::size_t half = kPairs / 2;
  ryn_stream_state first{}, second{};
  ryn::stream::resume(first, w.data(), x.data(), half);
  ryn::stream::resume(second, w.data() + half, x.data() + half, kPairs - half);
  ryn_stream_state merged = first;
  ryn::stream::merge(merged, second);
  const double expected = ryn::wmean(w.data(), x.data(), kPairs);

  ryn_test::expect_no_mismatch_on_threads(kThreads, [&](int t) {
    int mismatches = 0;
    for (int round = 0; round < 20; ++round) {
      const std::size_t chunk =
          1 + 37 * static_cast<std::size_t>(t) + static_cast<std::size_t>(round);
      ryn_stream_state s{}, later{};
      for (std::size_t at = 0; at < kPairs; at += chunk) {
        ryn::stream::resume(s, w.data() + at, x.data() + at, std::min(chunk, kPairs - at));
      }
      if (!ryn_test::same_bits(expected, ryn::stream::finish(s))) ++mismatches;
      ryn_stream_state local = first;
      ryn::stream::resume(later, w.data() + half, x.data() + half, kPairs - half);
      ryn::stream::merge(local, later);
      if (!ryn_test::same_state(merged, local)) ++mismatches;
      if (!ryn_test::same_bits(ryn::stream::finish(merged), ryn::stream::finish(local)))
        ++mismatches;
    }
    return mismatches;
  });
}

}  // namespace

extern "C" int ryn_stream_c_api_failures(void);

TEST(StreamCApi, CallsFromStrictC99) {
  EXPECT_EQ(0, ryn_stream_c_api_failures());
}
