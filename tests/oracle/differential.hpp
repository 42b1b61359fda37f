// One call of the weighted mean, as data: the arrays, strides, count and
// rounding mode.  Random tests and the fuzz target build such cases, run the
// library and the oracle on them, and print the whole case when the two
// disagree.
#ifndef RYN_TESTS_ORACLE_DIFFERENTIAL_HPP
#define RYN_TESTS_ORACLE_DIFFERENTIAL_HPP

#include <ryn/stats.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "mpfr_oracle.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define RYN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RYN_TEST_ASAN 1
#endif
#endif
#ifdef RYN_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace ryn_oracle {

template <class T>
struct recorded_call {
  // Weights and samples live in `storage`, one buffer, at the given offsets;
  // separate arrays are just disjoint ranges of it, shared ones overlap.
  std::vector<T> storage;
  std::size_t weight_offset = 0, weight_stride = 1;
  std::size_t value_offset = 0, value_stride = 1;
  std::size_t count = 0;
  int fe_mode = FE_TONEAREST;
  bool null_arrays = false;  // count 0 with null pointers

  const T *weights() const { return null_arrays ? nullptr : storage.data() + weight_offset; }
  const T *values() const { return null_arrays ? nullptr : storage.data() + value_offset; }
  const T &weight(std::size_t i) const { return storage[weight_offset + i * weight_stride]; }
  const T &value(std::size_t i) const { return storage[value_offset + i * value_stride]; }
};

inline std::string hexfloat(long double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%La", x);
  return buf;
}
inline std::string hexfloat(double x) {
  return hexfloat(static_cast<long double>(x));
}
inline std::string hexfloat(float x) {
  return hexfloat(static_cast<long double>(x)) + "f";
}

// The whole case, as C source a reader can paste into a test.  Very long
// cases show their first pairs only; the seed and index replay them.
template <class T>
std::string describe(const recorded_call<T> &c, std::size_t max_pairs = 200) {
  std::string s = "count=" + std::to_string(c.count) +
                  " weight_stride=" + std::to_string(c.weight_stride) +
                  " value_stride=" + std::to_string(c.value_stride) +
                  " weight_offset=" + std::to_string(c.weight_offset) +
                  " value_offset=" + std::to_string(c.value_offset) +
                  " mode=" + ryn_test::rounding_mode_name(c.fe_mode) +
                  (c.null_arrays ? " (null arrays)" : "") + "\n";
  if (c.null_arrays) return s;
  const std::size_t shown = c.count < max_pairs ? c.count : max_pairs;
  std::string w = "weights:", x = "samples:";
  for (std::size_t i = 0; i < shown; ++i) {
    w += " " + hexfloat(c.weight(i));
    x += " " + hexfloat(c.value(i));
  }
  if (shown < c.count) {
    w += " ...";
    x += " ...";
  }
  return s + w + "\n" + x + "\n";
}

template <class T>
double library(const recorded_call<T> &c) {
  return ryn::wmean(c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
}

// Under AddressSanitizer, marks the samples of rejected pairs unreadable for
// the lifetime of this object, so a library that reads one is reported.
// ASan tracks memory in 8-byte granules; a sample is poisoned only when its
// granules hold nothing else that the call may read.  Without ASan this does
// nothing (the guard-page tests cover that build).
template <class T>
class poison_rejected_samples {
 public:
  explicit poison_rejected_samples(const recorded_call<T> &c) : call_(c) {
#ifdef RYN_TEST_ASAN
    if (c.null_arrays || c.count == 0) return;
    const auto *base = reinterpret_cast<const unsigned char *>(c.storage.data());
    const std::size_t bytes = c.storage.size() * sizeof(T);
    // Bytes the call may read: every weight and every accepted sample.
    std::vector<bool> read(bytes, false);
    auto mark = [&](const T &e) {
      const std::size_t at = reinterpret_cast<const unsigned char *>(&e) - base;
      for (std::size_t b = 0; b < sizeof(T); ++b) read[at + b] = true;
    };
    for (std::size_t i = 0; i < c.count; ++i) {
      mark(c.weight(i));
      if (c.weight(i) > 0) mark(c.value(i));
    }
    for (std::size_t i = 0; i < c.count; ++i) {
      if (c.weight(i) > 0) continue;
      const std::size_t at = reinterpret_cast<const unsigned char *>(&c.value(i)) - base;
      const std::size_t begin = at / 8 * 8;
      const std::size_t end = (at + sizeof(T) + 7) / 8 * 8;
      if (end > bytes) continue;
      bool clear = true;
      for (std::size_t b = begin; b < end; ++b) clear = clear && !read[b];
      if (clear) ASAN_POISON_MEMORY_REGION(base + begin, end - begin);
    }
#endif
  }
  ~poison_rejected_samples() {
#ifdef RYN_TEST_ASAN
    ASAN_UNPOISON_MEMORY_REGION(call_.storage.data(), call_.storage.size() * sizeof(T));
#endif
  }
  poison_rejected_samples(const poison_rejected_samples &) = delete;
  poison_rejected_samples &operator=(const poison_rejected_samples &) = delete;

 private:
  const recorded_call<T> &call_;
};

struct outcome {
  double expected;  // the oracle's
  double actual;    // the library's
  bool mode_kept;   // the library left the rounding mode as it was
  bool agree() const { return mode_kept && ryn_test::same_bits(expected, actual); }
};

// The rounding mode the library computes in when the caller has set `mode`:
// the software extended backend always rounds to nearest.
#ifndef RYN_TEST_SOFT_BACKEND
#define RYN_TEST_SOFT_BACKEND 0
#endif
inline int oracle_mode(int mode) {
  return RYN_TEST_SOFT_BACKEND ? FE_TONEAREST : mode;
}

// Runs the library under the case's rounding mode and the oracle on the same
// input.  The library runs first: the oracle's own arithmetic is all in MPFR
// and does not depend on the hardware mode.
template <class T>
outcome run(const recorded_call<T> &c) {
  const int saved = std::fegetround();
  std::fesetround(c.fe_mode);
  double actual;
  {
    poison_rejected_samples<T> poison(c);
    actual = library(c);
  }
  const bool kept = std::fegetround() == c.fe_mode;
  std::fesetround(saved);
  const double expected = wmean(c.weights(), c.weight_stride, c.values(), c.value_stride, c.count,
                                oracle_mode(c.fe_mode));
  return {expected, actual, kept};
}

}  // namespace ryn_oracle

#endif  // RYN_TESTS_ORACLE_DIFFERENTIAL_HPP
