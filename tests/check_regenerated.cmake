# Regenerates a reference file (test vectors, x87 digests) with GENERATOR
# into OUT and compares it with the committed EXPECTED.  EMULATOR, when not
# empty, is the command that runs the target's programs (Wine).
execute_process(COMMAND ${EMULATOR} "${GENERATOR}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${EXPECTED}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "regenerated ${OUT} differs from ${EXPECTED}: "
    "the results changed, or the generator did (regenerate with ${GENERATOR} ${EXPECTED})")
endif()
