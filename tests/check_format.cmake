# Fails when a C or C++ source of the project is not as clang-format
# (the .clang-format at the root) would write it.  Run as
#   cmake -DCLANG_FORMAT=clang-format -DSOURCE_DIR=<root> -P check_format.cmake
# Reformat with:  clang-format -i $(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
set(folders core stats stream exact tests bench python/src examples cmake)
set(sources "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found LIST_DIRECTORIES false
    "${SOURCE_DIR}/${folder}/*.c" "${SOURCE_DIR}/${folder}/*.h"
    "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.hpp")
  list(APPEND sources ${found})
endforeach()
list(LENGTH sources n)
if(n EQUAL 0)
  message(FATAL_ERROR "check_format: no sources found under ${SOURCE_DIR}")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_format: sources not formatted as .clang-format says:\n${out}")
endif()
message(STATUS "check_format: ${n} sources formatted")
