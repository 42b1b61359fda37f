// The backend the exported functions use, platform_backend: the one
// compile-time choice, made by the build (cmake/RynExtended.cmake picks by
// the option RYN_EXTENDED and the long double probe, and the target
// ryn_core defines RYN_EXTENDED_NATIVE or RYN_EXTENDED_SOFT).  Uses
// core/native_backend.hpp or core/soft/backend.hpp, whichever is chosen.
//   native  the platform's long double where it is the x87 80-bit format
//           (core/native_backend.hpp); it follows the caller's x87
//           rounding mode and precision setting.
//   soft    a software model of that format, for everywhere else
//           (core/soft/backend.hpp); it always rounds to nearest even.
// Both give the same bits in the default floating-point environment.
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
#ifndef RYN_CORE_BACKEND_HPP
#define RYN_CORE_BACKEND_HPP

#if defined(RYN_EXTENDED_SOFT) == defined(RYN_EXTENDED_NATIVE)
#error \
    "define exactly one of RYN_EXTENDED_SOFT and RYN_EXTENDED_NATIVE (link ryn_core: the build chooses)"
#elif defined(RYN_EXTENDED_SOFT)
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

#endif  // RYN_CORE_BACKEND_HPP
