# Installs ryn from SOURCE_DIR into a scratch prefix as a static or shared
# library (KIND), then builds and runs a C consumer of the installed files
# twice: with find_package(ryn) and with pkg-config.  Run with cmake -P.
# A cross build gives TOOLCHAIN_FILE and the EMULATOR that runs its programs
# (Wine); a Windows one sets WINDOWS and gives OBJDUMP, which reads its DLLs
# and objects.
cmake_minimum_required(VERSION 3.16)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

if(TOOLCHAIN_FILE)
  set(compilers "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
else()
  set(compilers -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(WINDOWS)
  set(windows ON)
else()
  set(windows OFF)
endif()

if(KIND STREQUAL "shared")
  set(shared ON)
else()
  set(shared OFF)
endif()
set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" ${compilers}
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=${shared}
  -DBUILD_TESTING=OFF -DRYN_BUILD_EXAMPLES=OFF)
run("${CMAKE_COMMAND}" --build "${build}")
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")

if(shared AND windows)
  # The DLLs in bin, their import libraries in lib.
  set(libdir "${prefix}/bin")
  set(lib_names ryn.dll ryn_stream.dll ryn_exact.dll)
  foreach(import_lib libryn.dll.a libryn_stream.dll.a libryn_exact.dll.a)
    if(NOT EXISTS "${prefix}/lib/${import_lib}")
      message(FATAL_ERROR "no import library ${prefix}/lib/${import_lib}")
    endif()
  endforeach()
elseif(shared)
  file(GLOB_RECURSE libs "${prefix}/*/libryn.so")
  list(GET libs 0 lib)
  get_filename_component(libdir "${lib}" DIRECTORY)
  set(lib_names libryn.so libryn_stream.so libryn_exact.so)
endif()
if(shared)
  list(GET lib_names 0 ryn_lib)
  list(GET lib_names 1 stream_lib)
  list(GET lib_names 2 exact_lib)
  foreach(name_and_exports
      "${ryn_lib}:ryn_stats_float_wmean;ryn_stats_long_double_wmean;ryn_stats_wmean"
      "${stream_lib}:ryn_stream_finish;ryn_stream_float_resume;ryn_stream_float_resume_groups;ryn_stream_float_resume_lanes;ryn_stream_long_double_resume;ryn_stream_long_double_resume_groups;ryn_stream_long_double_resume_lanes;ryn_stream_merge;ryn_stream_resume;ryn_stream_resume_groups;ryn_stream_resume_lanes"
      "${exact_lib}:ryn_exact_add;ryn_exact_add_skipna;ryn_exact_clear;ryn_exact_deserialize;ryn_exact_finish;ryn_exact_float_add;ryn_exact_float_add_skipna;ryn_exact_float_serialize_groups;ryn_exact_float_wmean;ryn_exact_float_wmean_groups;ryn_exact_float_wmean_skipna;ryn_exact_long_double_add;ryn_exact_long_double_add_skipna;ryn_exact_long_double_serialize_groups;ryn_exact_long_double_wmean;ryn_exact_long_double_wmean_groups;ryn_exact_long_double_wmean_skipna;ryn_exact_merge;ryn_exact_serialize;ryn_exact_serialize_groups;ryn_exact_wmean;ryn_exact_wmean_groups;ryn_exact_wmean_skipna")
    string(REPLACE ":" ";" parts "${name_and_exports}")
    list(POP_FRONT parts name)
    if(windows)
      # The export table's names: the lines "[   0] name" after its header.
      run("${OBJDUMP}" -p "${libdir}/${name}")
      string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" last_output "${last_output}")
      string(REGEX REPLACE "\n\n.*" "" last_output "${last_output}")
    else()
      run("${NM}" -D --defined-only "${libdir}/${name}")
    endif()
    string(REGEX MATCHALL "ryn_[a-z_]+" exported "${last_output}")
    list(SORT exported)
    if(NOT exported STREQUAL parts)
      message(FATAL_ERROR "installed ${libdir}/${name} exports:\n${last_output}")
    endif()
  endforeach()
endif()

# Runs a consumer program (through the emulator, for a cross build).  On
# Windows a program finds a DLL in its own folder or on the PATH, and CMake
# records no folder in it: the DLLs' folder is given to Wine.
function(run_program program)
  if(windows)
    string(APPEND program ".exe")
  endif()
  if(windows AND shared)
    run("${CMAKE_COMMAND}" -E env "RYN_WINE_DLL_PATH=${libdir}" ${EMULATOR} "${program}")
  else()
    run(${EMULATOR} "${program}")  # ELF: CMake or the rpath records the library's folder
  endif()
  set(last_output "${last_output}" PARENT_SCOPE)
endfunction()

# On Windows a consumer of a DLL declares the functions dllimport, and its
# object calls them through the import table (__imp_ryn_stats_wmean); a
# consumer of the static library calls them directly.
function(check_imports object)
  if(NOT windows)
    return()
  endif()
  run("${NM}" -u "${object}")
  if(shared AND NOT last_output MATCHES "__imp__?ryn_stats_wmean" OR
     shared AND NOT last_output MATCHES "__imp__?ryn_stream_finish" OR
     shared AND NOT last_output MATCHES "__imp__?ryn_exact_finish" OR
     NOT shared AND last_output MATCHES "__imp__?ryn_")
    message(FATAL_ERROR "the ${KIND} consumer ${object} refers to:\n${last_output}")
  endif()
endfunction()

# find_package
set(consumer "${WORK_DIR}/consumer")
run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/consumer" -B "${consumer}" -G "${GENERATOR}"
  ${compilers} "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${consumer}")
file(GLOB consumer_object "${consumer}/CMakeFiles/consumer.dir/main.c.obj")
check_imports("${consumer_object}")
if(windows)
  run(${EMULATOR} "${consumer}/consumer.exe")  # the DLLs copied beside it
else()
  run_program("${consumer}/consumer")
endif()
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
  ${compilers} "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${grades}/build")
run_program("${grades}/build/grades")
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
    "${PKG_CONFIG}" --cflags --libs ryn ryn_stream ryn_exact
  OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs ryn ryn_stream ryn_exact failed")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
if(windows)
  run("${C_COMPILER}" -std=c99 -Wall -Wextra -Wpedantic -Werror
    "${CMAKE_CURRENT_LIST_DIR}/consumer/main.c" -c -o "${WORK_DIR}/pc_consumer.o" ${flags})
  check_imports("${WORK_DIR}/pc_consumer.o")
  run("${C_COMPILER}" "${WORK_DIR}/pc_consumer.o" -o "${WORK_DIR}/pc_consumer.exe" ${flags})
  if(shared)
    # Without the DLLs' folder the program does not start.
    execute_process(COMMAND ${EMULATOR} "${WORK_DIR}/pc_consumer.exe" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc EQUAL 0)
      message(FATAL_ERROR "without the DLLs' folder, the shared consumer ran: ${out}")
    endif()
  endif()
  run_program("${WORK_DIR}/pc_consumer")
  message(STATUS "pkg-config consumer (${flags}): ${last_output}")
  return()
endif()
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Wpedantic -Werror
  "${CMAKE_CURRENT_LIST_DIR}/consumer/main.c" -o "${WORK_DIR}/pc_consumer" ${flags})
if(shared)
  # As the README says: without an rpath or a loader path the program does
  # not find the library; with the rpath from pkg-config's libdir it does.
  execute_process(COMMAND "${WORK_DIR}/pc_consumer" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "libryn(_stream|_exact)?\\.so\\.[0-9]+: cannot open shared object file")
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
