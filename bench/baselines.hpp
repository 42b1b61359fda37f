// What callers would otherwise use, and the latency floor, for benchmarks
// and the accuracy report.  They are compiled in their own translation unit
// (baselines.cpp) with the library's floating-point flags, so nothing is
// contracted into a fused multiply-add, and every routine is an
// out-of-line call just like the library's functions.
#ifndef RYN_BENCH_BASELINES_HPP
#define RYN_BENCH_BASELINES_HPP

#include <cstddef>

namespace ryn_bench {

// The latency floor: the dependent chain every exact implementation runs per
// accepted pair (subtract, multiply, add in the extended type), with the
// weight itself standing in for the quotient w/total.  With weights in (0, 1]
// the value stays bounded (it is a moving average of the samples), so no
// special operands slow it down.  It reads the same elements and makes the
// same test as the library; it only leaves out the running total and the
// division, which are off the critical path.
template <class T>
double latency_floor(const T *w, std::size_t ws, const T *x, std::size_t xs,
                     std::size_t n) noexcept;

// The same recurrence as the library, carried in Acc: double, or binary128
// below, what a user writes to get more than double without the library.
template <class Acc, class T>
double recurrence_in(const T *w, std::size_t ws, const T *x, std::size_t xs,
                     std::size_t n) noexcept;

// The textbook ratio: sum of weight * sample over sum of weights, both sums
// carried in Acc.
template <class Acc, class T>
double ratio_of_sums(const T *w, std::size_t ws, const T *x, std::size_t xs,
                     std::size_t n) noexcept;

#if defined(__SIZEOF_FLOAT128__)
#define RYN_BENCH_HAVE_BINARY128 1
// binary128 (__float128, in software on x86-64: the arithmetic that long
// double has on aarch64, riscv64 and s390x), for recurrence_in.
__extension__ typedef __float128 binary128;
#endif

}  // namespace ryn_bench

#endif  // RYN_BENCH_BASELINES_HPP
