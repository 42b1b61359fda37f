// A slow, independent model of the correctly rounded weighted mean, for
// testing only.  Every accepted weight and every product w * x is held as an
// MPFR number of the precision that makes it exact; at the end the two sums
// are formed by mpfr_sum at a precision wide enough to hold each exactly
// (checked: the sum must report no rounding), and the mean is one mpfr_div
// to 53 bits, to nearest, then placed on binary64's subnormal grid by
// mpfr_subnormalize, which with the first rounding's ternary value is one
// correct rounding.  Special values follow <ryn/exact.h>.  It shares no code
// with the library and runs on any platform.
#ifndef RYN_TESTS_EXACT_EXACT_ORACLE_HPP
#define RYN_TESTS_EXACT_EXACT_ORACLE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ryn_exact_oracle {

// The bits of every NaN result (RYN_EXACT_NAN_BITS), restated here so that
// the model does not read the library's header.
constexpr std::uint64_t kNanBits = 0xFFF8000000000000u;

// The pairs added so far, of any element types.
class exact_sums {
 public:
  exact_sums();
  ~exact_sums();
  exact_sums(exact_sums &&) noexcept;
  exact_sums &operator=(exact_sums &&) noexcept;

  void add(const float *w, std::size_t ws, const float *x, std::size_t xs, std::size_t n);
  void add(const double *w, std::size_t ws, const double *x, std::size_t xs, std::size_t n);
  void add(const long double *w, std::size_t ws, const long double *x, std::size_t xs,
           std::size_t n);

  // The mean of the pairs, and their total weight, each rounded once to
  // nearest double.
  double mean() const;
  double total() const;
  // How many pairs were accepted.
  std::size_t accepted() const;

 private:
  struct term_list;
  std::unique_ptr<term_list> terms_;
};

template <class T>
double wmean(const T *w, std::size_t ws, const T *x, std::size_t xs, std::size_t n) {
  exact_sums s;
  s.add(w, ws, x, xs, n);
  return s.mean();
}

}  // namespace ryn_exact_oracle

#endif  // RYN_TESTS_EXACT_EXACT_ORACLE_HPP
