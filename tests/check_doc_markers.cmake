# Checks where the report scripts write (run by CTest with cmake -P, with
# SOURCE_DIR the project's root): each page under docs/ that holds a
# generated block still has its two markers, once each, in order, so that
# bench/run, bench/run_python, bench/run_stream and bench/run_qemu_counts
# can rewrite it; and the README holds no such block, so that a regenerated
# report changes docs/ alone.
set(blocks
  "docs/accuracy.md:accuracy"        # bench/run
  "docs/python.md:python-bench"      # bench/run_python
  "docs/stream.md:stream-bench"      # bench/run_stream
  "docs/groups.md:group-bench"       # bench/run_python (bench/group_bench.py)
  "docs/python.md:xarray-bench"      # bench/run_python (bench/xarray_bench.py)
  "docs/accuracy.md:numpy-accuracy"  # bench/run_python (bench/python_accuracy.py)
  "docs/exact_benchmarks.md:qemu-counts")  # bench/run_qemu_counts
foreach(block IN LISTS blocks)
  string(REPLACE ":" ";" parts "${block}")
  list(GET parts 0 page)
  list(GET parts 1 marker)
  file(READ "${SOURCE_DIR}/${page}" text)
  foreach(edge begin end)
    string(REGEX MATCHALL "<!-- ${marker}:${edge} -->" found "${text}")
    list(LENGTH found n)
    if(NOT n EQUAL 1)
      message(FATAL_ERROR "${page}: ${n} '<!-- ${marker}:${edge} -->' markers, not one")
    endif()
  endforeach()
  string(FIND "${text}" "<!-- ${marker}:begin -->" begin)
  string(FIND "${text}" "<!-- ${marker}:end -->" end)
  if(end LESS begin)
    message(FATAL_ERROR "${page}: the ${marker} markers are the wrong way round")
  endif()
endforeach()
file(READ "${SOURCE_DIR}/README.md" readme)
if(readme MATCHES "<!-- [a-z0-9-]+:(begin|end) -->")
  message(FATAL_ERROR "README.md holds a generated block (${CMAKE_MATCH_0}): "
    "the report scripts write docs/, and the README only links there")
endif()
