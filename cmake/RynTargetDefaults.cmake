# Compile settings for ryn's own targets.  They are PRIVATE, so nothing here
# reaches a consumer's flags.

# Every rounding step is part of the result: no fast-math, no contraction of
# a*b+c into a fused multiply-add, and no constant folding that assumes
# round-to-nearest (the caller's rounding mode is honoured).
# The compilers tested are GCC and Clang (MinGW-w64's GCC on Windows); the
# MSVC branches here are untested: no configuration of ours builds them.
# MSVC and clang-cl (CMake sets MSVC for both) take MSVC's options; under
# /fp:precise MSVC contracts nothing, clang-cl needs clang's own option.
if(MSVC)  # untested
  set(RYN_FP_FLAGS /fp:precise)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND RYN_FP_FLAGS /clang:-ffp-contract=off)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(RYN_FP_FLAGS -fno-fast-math -ffp-contract=off)
  # Clang supports -frounding-math only on some targets and warns elsewhere;
  # where it is unsupported the compiler does not fold across rounding modes
  # that the code never changes anyway.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-frounding-math -Werror" RYN_HAVE_ROUNDING_MATH)
  if(RYN_HAVE_ROUNDING_MATH)
    list(APPEND RYN_FP_FLAGS -frounding-math)
  endif()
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
  if(MSVC)  # untested
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${RYN_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${RYN_WERROR}>:-Werror>)
  endif()
endfunction()

# One of ryn's libraries, NAME (ryn, ryn_stream), built the same way: its
# code compiled once into an object library NAME_objects, so that the
# installed library and the tests' binary checks see the very same objects;
# position-independent, with hidden symbols but the exports (SHARED_DEFINE
# marks them for a shared build; on Windows, DLL_DEFINE tells the DLL's
# users to import them, and the DLL is NAME.dll, its import library
# libNAME.dll.a), the core (ryn_core, with the extended backend chosen at
# configure time), and neither exceptions, RTTI nor the stack-protector
# checks a compiler would add calls for.  The library is ryn::EXPORT_NAME,
# its public headers the calling directory's include/ and the configured
# <ryn/version.h>.  It uses nothing from the C++ runtime, and a shared
# build records no dependency on it.
function(ryn_add_library name)
  cmake_parse_arguments(arg "" "EXPORT_NAME;SHARED_DEFINE;DLL_DEFINE" "SOURCES" ${ARGN})
  set(objects ${name}_objects)
  add_library(${objects} OBJECT ${arg_SOURCES})
  ryn_target_defaults(${objects})
  set_target_properties(${objects} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${objects} PRIVATE include "${PROJECT_BINARY_DIR}/include")
  target_link_libraries(${objects} PRIVATE ryn_core)
  if(BUILD_SHARED_LIBS)
    target_compile_definitions(${objects} PRIVATE ${arg_SHARED_DEFINE})
  endif()
  if(MSVC)  # untested
    target_compile_options(${objects} PRIVATE /GS- /GR-)  # no security-cookie calls, no RTTI
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${objects} PRIVATE -fno-stack-protector -fno-exceptions -fno-rtti)
  endif()

  add_library(${name} $<TARGET_OBJECTS:${objects}>)
  add_library(ryn::${arg_EXPORT_NAME} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}
    EXPORT_NAME ${arg_EXPORT_NAME}
    LINKER_LANGUAGE CXX
    VERSION ${PROJECT_VERSION}
    SOVERSION ${RYN_ABI_VERSION}
    POSITION_INDEPENDENT_CODE ON)
  if(BUILD_SHARED_LIBS AND WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_compile_definitions(${name} INTERFACE ${arg_DLL_DEFINE})
  endif()
  if(BUILD_SHARED_LIBS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,-z,defs)
  endif()
endfunction()
