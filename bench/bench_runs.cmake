# Runs one bench (BENCH, its arguments ARGS joined by "|", [OUT] for a
# folder of its own) and fails unless it ends well and prints a figure: a
# time, a size or a ratio.
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "[OUT]" "${OUT}" args "${args}")
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${BENCH}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BENCH} ended with ${rc}\n${err}")
endif()
if(NOT out MATCHES "[0-9] ?(ms|MB|×|x )|[0-9] pictures")
  message(FATAL_ERROR "${BENCH} printed no figure\n${err}")
endif()
