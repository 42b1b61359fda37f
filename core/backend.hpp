// The backend the exported functions use, chosen once at compile time:
//   native  the platform's long double where it is the x87 80-bit format
//           (native_backend.hpp); it follows the caller's x87 rounding mode
//           and precision setting.
//   soft    a software model of that format everywhere else
//           (soft_backend.hpp); it always rounds to nearest even.
// Both give the same bits in the default floating-point environment.
// Define RYN_EXTENDED_SOFT or RYN_EXTENDED_NATIVE to force one (the build
// option RYN_EXTENDED does this).
//
// A backend is a type with:
//   value                  the extended value type, value-initialised to +0
//   widen(x)               exact conversion of an element (float, double,
//                          long double) to a value
//   accepts(w)             the weight test w > 0 on an element, quiet
//   add_weight(total, w)   total + w, for a total >= 0 and an accepted w
//   quotient(w, total)     w / total
//   update_mean(mean, x, q)  mean += (x - mean) * q, each step rounded once
//   to_double(x)           one rounding to double
//   to_x87(x), from_x87(f) a value as the x87's own encoding (x87_fields)
//                          and back, both exact; from_x87 takes canonical
//                          encodings only
#ifndef RYN_STATS_BACKEND_HPP
#define RYN_STATS_BACKEND_HPP

#include "core/formats.hpp"

#if defined(RYN_EXTENDED_SOFT) && defined(RYN_EXTENDED_NATIVE)
#error "define at most one of RYN_EXTENDED_SOFT and RYN_EXTENDED_NATIVE"
#elif defined(RYN_EXTENDED_SOFT) || (!defined(RYN_EXTENDED_NATIVE) && !RYN_LONG_DOUBLE_IS_X87)
#include "core/soft/backend.hpp"
namespace ryn::detail {
using platform_backend = soft::backend;
}
#else
#include "core/native_backend.hpp"
namespace ryn::detail {
using platform_backend = native::backend;
}
#endif

#endif  // RYN_STATS_BACKEND_HPP
