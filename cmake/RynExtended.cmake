# Which backend carries the running sums: the platform's long double where it
# is the x87 80-bit format ("native"), a software model of that format
# elsewhere ("soft").  RYN_EXTENDED=auto picks; native or soft force one (soft
# works everywhere and is how x86 builds test it).  Sets RYN_EXTENDED_BACKEND.
set(RYN_EXTENDED "auto" CACHE STRING "Extended-precision backend: auto, native or soft")
set_property(CACHE RYN_EXTENDED PROPERTY STRINGS auto native soft)

include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
  #include <cfloat>
  static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381, \"\");
  int main() { return 0; }" RYN_LONG_DOUBLE_IS_X87)

if(RYN_EXTENDED STREQUAL "soft")
  set(RYN_EXTENDED_BACKEND soft)
elseif(RYN_EXTENDED STREQUAL "native")
  if(NOT RYN_LONG_DOUBLE_IS_X87)
    message(FATAL_ERROR "ryn: RYN_EXTENDED=native needs long double to be the x87 80-bit format")
  endif()
  set(RYN_EXTENDED_BACKEND native)
elseif(RYN_EXTENDED STREQUAL "auto")
  if(RYN_LONG_DOUBLE_IS_X87)
    set(RYN_EXTENDED_BACKEND native)
  else()
    set(RYN_EXTENDED_BACKEND soft)
  endif()
else()
  message(FATAL_ERROR "ryn: RYN_EXTENDED must be auto, native or soft, not '${RYN_EXTENDED}'")
endif()
message(STATUS "ryn: extended-precision backend: ${RYN_EXTENDED_BACKEND}")
