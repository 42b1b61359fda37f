# Regenerates the test vectors and compares them with the committed file.
execute_process(COMMAND "${GENERATOR}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the vector generator failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${EXPECTED}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "regenerated vectors differ from ${EXPECTED}: "
    "the library's results changed, or the generator did (regenerate with ${GENERATOR} ${EXPECTED})")
endif()
