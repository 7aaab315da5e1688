# Runs two commands and checks that both exit 0 with the same standard
# output, byte for byte.
#   cmake -DFIRST="prog;args" -DSECOND="prog;args" -P compare_two_outputs.cmake
execute_process(COMMAND ${FIRST} OUTPUT_VARIABLE first RESULT_VARIABLE first_status)
execute_process(COMMAND ${SECOND} OUTPUT_VARIABLE second RESULT_VARIABLE second_status)
if(NOT first_status EQUAL 0 OR NOT second_status EQUAL 0)
  message(FATAL_ERROR "exit statuses ${first_status} and ${second_status}")
endif()
if(NOT first STREQUAL second)
  message(FATAL_ERROR "outputs differ:\n${first}\n--- and ---\n${second}")
endif()
