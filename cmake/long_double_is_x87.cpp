// CMake's probe (cmake/RynExtended.cmake): compiles only where the
// platform's long double is the x87 80-bit format, by the one test the
// code and the tests use too.
#include "core/formats.hpp"

#if !RYN_LONG_DOUBLE_IS_X87
#error "long double is not the x87 80-bit format"
#endif

int main() {
  return 0;
}
