# Which backend carries the running sums: the platform's long double where it
# is the x87 80-bit format ("native"), a software model of that format
# elsewhere ("soft").  RYN_EXTENDED=auto picks; native or soft force one (soft
# works everywhere and is how x86 builds test it).  Sets RYN_EXTENDED_BACKEND.
set(RYN_EXTENDED "auto" CACHE STRING "Extended-precision backend: auto, native or soft")
set_property(CACHE RYN_EXTENDED PROPERTY STRINGS auto native soft)

# Whether long double is the x87 format, by RYN_LONG_DOUBLE_IS_X87 of
# core/formats.hpp, the test the code and the tests use.
if(NOT DEFINED RYN_LONG_DOUBLE_IS_X87)
  try_compile(ryn_long_double_is_x87 "${PROJECT_BINARY_DIR}/long_double_probe"
    "${PROJECT_SOURCE_DIR}/cmake/long_double_is_x87.cpp"
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}"
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF)
  set(RYN_LONG_DOUBLE_IS_X87 ${ryn_long_double_is_x87} CACHE INTERNAL "long double is the x87 80-bit format")
  message(STATUS "ryn: long double is the x87 80-bit format: ${RYN_LONG_DOUBLE_IS_X87}")
endif()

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
