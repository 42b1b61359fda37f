// One operation of the stream, evaluated by the software model (on every
// platform) and by the x87 itself (where long double is the x87 format),
// as comparable result bits; and the digest of a block of results.
#ifndef RYN_TESTS_X87_MODEL_EVALUATE_HPP
#define RYN_TESTS_X87_MODEL_EVALUATE_HPP

#include <cstdint>
#include <cstring>
#include <vector>

#include "operands.hpp"
#include "core/soft/backend.hpp"
#include "core/wmean.hpp"
#if RYN_LONG_DOUBLE_IS_X87
#include "core/native_backend.hpp"
#endif

namespace ryn_x87 {

namespace soft = ryn::detail::soft;

// The bits of a result: an x87 value's fields, or a double's bits with
// `sign_exponent` 0.
struct result {
  u64 low;
  std::uint16_t high;
  bool operator==(const result &o) const { return low == o.low && high == o.high; }
};
inline result of(x87_fields f) {
  return {f.significand, f.sign_exponent};
}
inline result of_double(double x) {
  u64 bits;
  std::memcpy(&bits, &x, sizeof bits);
  return {bits, 0};
}

inline float float_from(u64 bits) {
  const auto b = static_cast<std::uint32_t>(bits);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
inline double double_from(u64 bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// An element given as x87 fields on any platform, read by the software
// model's x87 reader: the recurrence runs on the library's own loop and the
// software backend's own operations.
struct x87_element {
  x87_fields fields;
};
struct x87_element_backend : soft::backend {
  using soft::backend::widen;
  static value widen(const x87_element &e) noexcept { return soft::from_x87(e.fields); }
  static bool accepts(const x87_element &w) noexcept { return soft::is_positive(widen(w)); }
};

inline result model(operation op, x87_fields a, x87_fields b) {
  const soft::extended sa = soft::from_x87(a), sb = soft::from_x87(b);
  switch (op) {
    case operation::add:
      return of(soft::to_x87(sa + sb));
    case operation::subtract:
      return of(soft::to_x87(sa - sb));
    case operation::multiply:
      return of(soft::to_x87(sa * sb));
    case operation::divide:
      return of(soft::to_x87(sa / sb));
    case operation::add_positive:
      return of(soft::to_x87(soft::add_positive(sa, sb)));
    case operation::to_double:
      return of_double(soft::to_double(sa));
    case operation::widen_float:
      return of(soft::to_x87(soft::widen(float_from(a.significand))));
    case operation::widen_double:
      return of(soft::to_x87(soft::widen(double_from(a.significand))));
    case operation::mean_update:
      break;
  }
  return {0, 0};
}

// The mean after every pair of a sequence.
inline std::vector<result> model_means(const sequence &s) {
  ryn::detail::running_mean<x87_element_backend> state;
  std::vector<result> means;
  for (std::size_t i = 0; i < s.weights.size(); ++i) {
    const x87_element w{s.weights[i]}, x{s.values[i]};
    ryn::detail::add_pairs(state, &w, 1, &x, 1, 1);
    means.push_back(of(soft::to_x87(state.mean)));
  }
  return means;
}

#if RYN_LONG_DOUBLE_IS_X87
inline long double native(x87_fields f) {
  return ryn_test::x87_long_double(f.significand, f.sign_exponent);
}
inline x87_fields fields_of(long double x) {
  x87_fields f;
  ryn_test::x87_fields_of(x, f.significand, f.sign_exponent);
  return f;
}

// The x87's results, at its default settings.
inline result hardware(operation op, x87_fields a, x87_fields b) {
  using native_backend = ryn::detail::native::backend;
  const long double na = native(a), nb = native(b);
  switch (op) {
    case operation::add:
    case operation::add_positive:
      return of(fields_of(na + nb));
    case operation::subtract:
      return of(fields_of(na - nb));
    case operation::multiply:
      return of(fields_of(na * nb));
    case operation::divide:
      return of(fields_of(na / nb));
    case operation::to_double:
      return of_double(native_backend::to_double(na));
    case operation::widen_float:
      return of(fields_of(native_backend::widen(float_from(a.significand))));
    case operation::widen_double:
      return of(fields_of(native_backend::widen(double_from(a.significand))));
    case operation::mean_update:
      break;
  }
  return {0, 0};
}

inline std::vector<result> hardware_means(const sequence &s) {
  ryn::detail::running_mean<ryn::detail::native::backend> state;
  std::vector<result> means;
  for (std::size_t i = 0; i < s.weights.size(); ++i) {
    const long double w = native(s.weights[i]), x = native(s.values[i]);
    ryn::detail::add_pairs(state, &w, 1, &x, 1, 1);
    means.push_back(of(fields_of(state.mean)));
  }
  return means;
}
#endif

// The digest of block `block` of an operation's stream, from the results
// that `evaluate` gives for each operation (or, for mean_update, that
// `means` gives for each sequence).
template <class Evaluate, class Means>
u64 block_digest(operation op, u64 block, Evaluate evaluate, Means means) {
  digest d;
  auto add = [&d](const result &r) {
    d.add_bits(r.low, 8);
    d.add_bits(r.high, 2);
  };
  if (op == operation::mean_update) {
    for (u64 i = block * kSequencesPerBlock; i < (block + 1) * kSequencesPerBlock; ++i) {
      for (const result &r : means(sequence_number(i))) add(r);
    }
  } else {
    for (u64 i = block * kOperationsPerBlock; i < (block + 1) * kOperationsPerBlock; ++i) {
      const auto [a, b] = operands(op, i);
      add(evaluate(op, a, b));
    }
  }
  return d.value();
}

}  // namespace ryn_x87

#endif  // RYN_TESTS_X87_MODEL_EVALUATE_HPP
