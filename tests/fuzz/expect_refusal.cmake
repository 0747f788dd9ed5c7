# Runs PROGRAM with ARGUMENT and passes only when it ends with exit code 1
# and its error output holds EXPECTED: a crash, another failure or a silent
# refusal each fail the test.
execute_process(COMMAND "${PROGRAM}" "${ARGUMENT}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL "1")
  message(FATAL_ERROR "[fuzz] expected exit code 1, got '${code}'\nstdout: ${out}\nstderr: ${err}")
endif()
string(FIND "${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "[fuzz] expected '${EXPECTED}' on stderr, got: ${err}")
endif()
