# Runs the fuzz target for RYN_FUZZ_SECONDS (environment, default 60) on
# the corpus directory CORPUS, which grows from run to run.
if(DEFINED ENV{RYN_FUZZ_SECONDS})
  set(seconds "$ENV{RYN_FUZZ_SECONDS}")
else()
  set(seconds 60)
endif()
file(MAKE_DIRECTORY "${CORPUS}")
execute_process(COMMAND "${FUZZER}" -max_total_time=${seconds} -print_final_stats=1
    -max_len=8192 "${CORPUS}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzz target failed (${rc}); the crashing input is in the working directory")
endif()
