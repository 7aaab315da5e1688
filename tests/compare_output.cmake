# Runs a command and compares its standard output, byte for byte, with a
# file; the exit status must be 0.
#   cmake -DCOMMAND="prog;arg;..." -DEXPECTED=file -P compare_output.cmake
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n${actual}")
endif()
