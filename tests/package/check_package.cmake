# Installs ryn from SOURCE_DIR into a scratch prefix as a static or shared
# library (KIND), then builds and runs a C consumer of the installed files
# twice: with find_package(ryn) and with pkg-config.  Run with cmake -P.
cmake_minimum_required(VERSION 3.16)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

if(KIND STREQUAL "shared")
  set(shared ON)
else()
  set(shared OFF)
endif()
set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=${shared}
  -DBUILD_TESTING=OFF -DRYN_BUILD_EXAMPLES=OFF)
run("${CMAKE_COMMAND}" --build "${build}")
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")

if(shared)
  file(GLOB_RECURSE libs "${prefix}/*/libryn.so")
  list(GET libs 0 lib)
  get_filename_component(libdir "${lib}" DIRECTORY)
  foreach(name_and_exports
      "libryn.so:ryn_stats_float_wmean;ryn_stats_long_double_wmean;ryn_stats_wmean"
      "libryn_stream.so:ryn_stream_finish;ryn_stream_float_resume;ryn_stream_long_double_resume;ryn_stream_merge;ryn_stream_resume")
    string(REPLACE ":" ";" parts "${name_and_exports}")
    list(POP_FRONT parts name)
    run("${NM}" -D --defined-only "${libdir}/${name}")
    string(REGEX MATCHALL "ryn_[a-z_]+" exported "${last_output}")
    list(SORT exported)
    if(NOT exported STREQUAL parts)
      message(FATAL_ERROR "installed ${libdir}/${name} exports:\n${last_output}")
    endif()
  endforeach()
endif()

# find_package
set(consumer "${WORK_DIR}/consumer")
run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/consumer" -B "${consumer}" -G "${GENERATOR}"
  -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${consumer}")
run("${consumer}/consumer")  # CMake records the library's folder: no loader path needed
message(STATUS "find_package consumer: ${last_output}")

# The README's consumer project, as a reader copies it: the C program of its
# first taste as grades.c, its CMakeLists.txt, and the output it promises.
file(READ "${SOURCE_DIR}/README.md" readme)
string(REGEX MATCH "\n```c\n([^`]*)```" _ "${readme}")
set(grades_c "${CMAKE_MATCH_1}")
string(REGEX MATCH "\n```cmake\n(cmake_minimum_required[^`]*project\\(grades[^`]*)```" _ "${readme}")
set(grades_cmake "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\./grades/build/grades +# ([^\n]*)" _ "${readme}")
set(grades_output "${CMAKE_MATCH_1}")
if(grades_c STREQUAL "" OR grades_cmake STREQUAL "" OR grades_output STREQUAL "")
  message(FATAL_ERROR "README.md: no consumer project (a C block, the grades CMakeLists.txt and its output)")
endif()
set(grades "${WORK_DIR}/grades")
file(WRITE "${grades}/grades.c" "${grades_c}")
file(WRITE "${grades}/CMakeLists.txt" "${grades_cmake}")
run("${CMAKE_COMMAND}" -S "${grades}" -B "${grades}/build" -G "${GENERATOR}"
  -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${grades}/build")
run("${grades}/build/grades")
string(STRIP "${last_output}" printed)
if(NOT printed STREQUAL grades_output)
  message(FATAL_ERROR "the README's consumer printed \"${printed}\", the README says \"${grades_output}\"")
endif()

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
file(GLOB_RECURSE pc_files "${prefix}/*/ryn.pc")
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}"
    "${PKG_CONFIG}" --cflags --libs ryn ryn_stream
  OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs ryn ryn_stream failed")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Wpedantic -Werror
  "${CMAKE_CURRENT_LIST_DIR}/consumer/main.c" -o "${WORK_DIR}/pc_consumer" ${flags})
if(shared)
  # As the README says: without an rpath or a loader path the program does
  # not find the library; with the rpath from pkg-config's libdir it does.
  execute_process(COMMAND "${WORK_DIR}/pc_consumer" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "libryn(_stream)?\\.so\\.[0-9]+: cannot open shared object file")
    message(FATAL_ERROR "without an rpath, the shared consumer gave (${rc}): ${out}")
  endif()
  run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${libdir}" "${WORK_DIR}/pc_consumer")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}"
      "${PKG_CONFIG}" --variable=libdir ryn
    OUTPUT_VARIABLE pc_libdir RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  run("${C_COMPILER}" -std=c99 "${CMAKE_CURRENT_LIST_DIR}/consumer/main.c" -o "${WORK_DIR}/pc_consumer"
    ${flags} "-Wl,-rpath,${pc_libdir}")
endif()
run("${WORK_DIR}/pc_consumer")
message(STATUS "pkg-config consumer (${flags}): ${last_output}")
