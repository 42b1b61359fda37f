# Compile settings for ryn's own targets.  They are PRIVATE, so nothing here
# reaches a consumer's flags.

# Every rounding step is part of the result: no fast-math, no contraction of
# a*b+c into a fused multiply-add, and no constant folding that assumes
# round-to-nearest (the caller's rounding mode is honoured).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(RYN_FP_FLAGS -fno-fast-math -ffp-contract=off)
  # Clang supports -frounding-math only on some targets and warns elsewhere;
  # where it is unsupported the compiler does not fold across rounding modes
  # that the code never changes anyway.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-frounding-math -Werror" RYN_HAVE_ROUNDING_MATH)
  if(RYN_HAVE_ROUNDING_MATH)
    list(APPEND RYN_FP_FLAGS -frounding-math)
  endif()
elseif(MSVC)
  set(RYN_FP_FLAGS /fp:precise)
else()
  set(RYN_FP_FLAGS)
endif()

function(ryn_target_defaults target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    C_STANDARD 99
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${RYN_FP_FLAGS})
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${RYN_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${RYN_WERROR}>:-Werror>)
  endif()
endfunction()
