// ryn_exact_serialize_groups against an accumulator per group: every
// group's bytes are those of ryn_exact_add over its rows into a cleared
// state and ryn_exact_serialize, for the three element types, whether the
// group fits a compact state or is summed from its sorted rows (special
// values, sums far apart, every long double group), with groups of no row
// beside them; a capacity too small writes the encodings that fit and no
// byte more; a bad code writes nothing; the sample of a rejected or
// infinite weight is not read.
#include <ryn/exact.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "exact/exact_support.hpp"
#include "guard_page.hpp"

namespace {

using ryn_exact_test::byte_vector;
using ryn_exact_test::encoding;
using ryn_exact_test::hex_bytes;
using ryn_exact_test::random_double;
using ryn_test::splitmix;

// A call's rows: codes with group stride 2 (the odd elements a value no
// check may read as a code), weights and samples with stride 1.
template <class T>
struct grouped_rows {
  std::size_t groups = 0;
  std::vector<std::int64_t> g;
  std::vector<T> w, x;
  std::size_t size() const { return w.size(); }
  void push(std::size_t k, T wi, T xi) {
    g.push_back(static_cast<std::int64_t>(k));
    g.push_back(-7);
    w.push_back(wi);
    x.push_back(xi);
  }
};

// The cases: the groups' sizes and the values' spread are what decides
// whether a compact state holds a group.
struct layout {
  const char *why;
  std::size_t rows, groups;
  int spread;       // exponent fields drawn from 1023 +- spread (clamped to T's range)
  bool tiny;        // fields from just below T's smallest normal instead
  double specials;  // the chance of a special value in a row of groups 3 and 7
  double rejected;  // the chance of a weight not greater than zero (its sample NaN)
  double zero_x;    // the chance of a zero sample
  bool skewed;      // group k about twice as likely as k + 1
  bool only_odd;    // rows only in odd groups: every even group has none
};
const layout kLayouts[] = {
    {"clustered values, skewed sizes", 3000, 40, 4, false, 0, 0, 0, true, false},
    {"signs, zeros and rejected weights", 2000, 25, 6, false, 0, 0.2, 0.1, false, false},
    {"subnormal and tiny factors", 2000, 20, 0, true, 0, 0.05, 0.05, false, false},
    {"empty groups between full ones", 1000, 30, 10, false, 0, 0.05, 0, false, true},
    {"special values in groups 3 and 7", 2000, 12, 8, false, 0.05, 0.05, 0, false, false},
    {"spreads no compact state holds", 1500, 10, 1000, false, 0, 0.05, 0.05, false, false},
    {"one group of many rows, spilled", 2500, 1, 30, false, 0, 0.1, 0, false, false},
    {"a group per row", 300, 300, 40, false, 0, 0.1, 0, false, false},
};

template <class T>
T special(splitmix &rng) {
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  const T values[] = {inf, -inf, nan};
  return values[rng.below(3)];
}

template <class T>
grouped_rows<T> make_rows(const layout &l, splitmix &rng) {
  // Fields within T's range, so that the spread is the values', not
  // overflow to infinity or underflow to zero.
  const int room = std::numeric_limits<T>::max_exponent < 1024
                       ? std::numeric_limits<T>::max_exponent - 10
                       : 1000;
  const int spread = l.spread < room ? l.spread : room;
  // The double field of T's smallest normal (0 where T reaches below double).
  const int smallest = std::max(0, 1023 + std::numeric_limits<T>::min_exponent - 1);
  const int lo = l.tiny ? std::max(0, smallest - 10) : 1023 - spread;
  const int hi = l.tiny ? smallest + 4 : 1023 + spread;
  grouped_rows<T> r;
  r.groups = l.groups;
  for (std::size_t i = 0; i < l.rows; ++i) {
    std::size_t k = l.groups == l.rows ? i : rng.below(l.groups);
    if (l.skewed) {
      k = 0;
      while (k + 1 < l.groups && rng.chance(0.5)) ++k;
    }
    if (l.only_odd) k |= 1;
    T w = static_cast<T>(random_double(rng, lo, hi, true));
    T x = static_cast<T>(random_double(rng, lo, hi, false));
    if (rng.chance(l.zero_x)) x = 0;
    if ((k == 3 || k == 7) && rng.chance(l.specials)) {
      if (rng.chance(0.5)) {
        x = special<T>(rng);
      } else {
        w = std::numeric_limits<T>::infinity();
      }
    }
    if (rng.chance(l.rejected)) {
      const T rejected[] = {T(0), -T(0), -w, std::numeric_limits<T>::quiet_NaN()};
      w = rejected[rng.below(4)];
      x = std::numeric_limits<T>::quiet_NaN();  // not read, or the group's mean is NaN
    }
    r.push(k, w, x);
  }
  return r;
}

// Group k's encoding by the accumulator: its rows, in order, in one add.
template <class T>
byte_vector expected_encoding(const grouped_rows<T> &r, std::size_t k) {
  std::vector<T> w, x;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.g[2 * i] != static_cast<std::int64_t>(k)) continue;
    w.push_back(r.w[i]);
    x.push_back(r.x[i]);
  }
  static ryn_exact_state s;
  ryn_exact_clear(&s);
  ryn::exact::add(s, w.data(), 1, x.data(), 1, w.size());
  return encoding(s);
}

template <class T>
std::size_t call(const grouped_rows<T> &r, unsigned char *out, std::size_t capacity,
                 std::size_t *ends) {
  std::vector<std::size_t> workspace(RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(r.size(), r.groups));
  static ryn_exact_state scratch;
  return ryn::exact::serialize_groups(out, capacity, ends, r.groups, r.g.data(), 2, r.w.data(), 1,
                                      r.x.data(), 1, r.size(), workspace.data(), scratch);
}

template <class T>
void check_layouts(std::uint64_t seed) {
  splitmix rng(seed);
  for (const layout &l : kLayouts) {
    const grouped_rows<T> r = make_rows<T>(l, rng);
    // The lengths alone, then the encodings into exactly that many bytes.
    std::vector<std::size_t> sizes(r.groups, 0), ends(r.groups, 0);
    ASSERT_EQ(r.size(), call(r, nullptr, 0, sizes.data())) << l.why;
    std::vector<unsigned char> out(sizes.back() + 1, 0xa5);
    ASSERT_EQ(r.size(), call(r, out.data(), sizes.back(), ends.data())) << l.why;
    EXPECT_EQ(sizes, ends) << l.why;
    EXPECT_EQ(0xa5, out.back()) << l.why << ": a byte past the encodings";
    std::size_t at = 0;
    for (std::size_t k = 0; k < r.groups; ++k) {
      const byte_vector got(out.begin() + static_cast<std::ptrdiff_t>(at),
                            out.begin() + static_cast<std::ptrdiff_t>(ends[k]));
      EXPECT_EQ(hex_bytes(expected_encoding(r, k)), hex_bytes(got)) << l.why << ", group " << k;
      at = ends[k];
    }
    // One byte short of a middle group's end: the groups before it
    // written, nothing from it on.
    const std::size_t cut = r.groups / 2, short_by = ends[cut] - 1;
    std::vector<unsigned char> partial(ends.back(), 0xa5);
    std::vector<std::size_t> partial_ends(r.groups, 0);
    ASSERT_EQ(r.size(), call(r, partial.data(), short_by, partial_ends.data())) << l.why;
    EXPECT_EQ(ends, partial_ends) << l.why;
    const std::size_t written = cut == 0 ? 0 : ends[cut - 1];
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written),
                           partial.begin()))
        << l.why;
    EXPECT_EQ(std::vector<unsigned char>(partial.size() - written, 0xa5),
              std::vector<unsigned char>(partial.begin() + static_cast<std::ptrdiff_t>(written),
                                         partial.end()))
        << l.why << ": written past the capacity";

    // A bad code anywhere writes nothing and names its row.
    const std::int64_t bad_codes[] = {static_cast<std::int64_t>(r.groups), -1, INT64_MIN};
    for (std::int64_t bad : bad_codes) {
      grouped_rows<T> b = r;
      const std::size_t row = rng.below(b.size());
      b.g[2 * row] = bad;
      std::vector<std::size_t> untouched(r.groups, 3);
      std::vector<unsigned char> none(ends.back(), 0xa5);
      EXPECT_EQ(row, call(b, none.data(), none.size(), untouched.data())) << l.why;
      EXPECT_EQ(std::vector<std::size_t>(r.groups, 3), untouched) << l.why;
      EXPECT_EQ(std::vector<unsigned char>(none.size(), 0xa5), none) << l.why;
    }
  }
}

}  // namespace

TEST(ExactSerializeGroups, EachGroupIsTheAccumulatorsEncoding) {
  check_layouts<double>(11);
  check_layouts<float>(12);
  check_layouts<long double>(13);
}

// No rows: every group the empty accumulator's encoding; no groups and no
// rows: nothing to do.
TEST(ExactSerializeGroups, NoRows) {
  static ryn_exact_state empty;
  ryn_exact_clear(&empty);
  const byte_vector none = encoding(empty);
  std::vector<unsigned char> out(4 * none.size());
  std::size_t ends[4], workspace[RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(0, 4)];
  static ryn_exact_state scratch;
  ASSERT_EQ(0u, ryn_exact_serialize_groups(out.data(), out.size(), ends, 4, nullptr, 1, nullptr, 1,
                                           nullptr, 1, 0, workspace, &scratch));
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ((k + 1) * none.size(), ends[k]);
    EXPECT_EQ(hex_bytes(none), hex_bytes(byte_vector(out.begin() + k * none.size(),
                                                     out.begin() + (k + 1) * none.size())));
  }
  EXPECT_EQ(0u, ryn_exact_serialize_groups(nullptr, 0, nullptr, 0, nullptr, 1, nullptr, 1, nullptr,
                                           1, 0, workspace, &scratch));
}

// A sample whose weight is rejected or infinite is not read: the last row's
// sample lies on a guard page.  Its group's bytes are the accumulator's
// over the same rows with that sample 0 in readable memory.
template <class T>
void unread_samples(const ryn_test::guard_page &guard) {
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  const T last_weights[] = {T(0), -T(0), T(-1), nan, inf};
  for (T last : last_weights) {
    const std::size_t n = 5;
    const std::int64_t g[n] = {0, 1, 0, 0, 0};
    const T w[n] = {T(1), T(2), T(0.5), T(3), last};
    T *x = guard.ending_at_guard<T>(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) x[i] = T(1.25) * static_cast<T>(i + 1);
    std::vector<T> gw = {w[0], w[2], w[3], w[4]}, gx = {x[0], x[2], x[3], T(0)};
    static ryn_exact_state one;
    ryn_exact_clear(&one);
    ryn::exact::add(one, gw.data(), 1, gx.data(), 1, gw.size());
    const byte_vector expected = encoding(one);
    std::size_t ends[2], workspace[RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(n, 2)];
    unsigned char out[2 * RYN_EXACT_SERIALIZED_MAX];
    static ryn_exact_state scratch;
    ASSERT_EQ(n, ryn::exact::serialize_groups(out, sizeof out, ends, 2, g, 1, w, 1, x, 1, n,
                                              workspace, scratch));
    EXPECT_EQ(hex_bytes(expected), hex_bytes(byte_vector(out, out + ends[0])))
        << "last weight " << static_cast<double>(last);
  }
}

TEST(ExactSerializeGroups, RejectedAndInfiniteWeightsSamplesUnread) {
  const ryn_test::guard_page guard;
  ASSERT_TRUE(guard.ok()) << "the guard page could not be made";
  unread_samples<double>(guard);
  unread_samples<float>(guard);
  unread_samples<long double>(guard);
}
