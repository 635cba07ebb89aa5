# Bad command lines are refused with exit code 2 before anything is read or sent.
set(cases
  "no-arguments"
  "only-a-folder|${WORK}"
  "no-transport|${WORK}|--url|http://127.0.0.1:9/|hello"
  "unknown-transport|${WORK}|--transport|carrier-pigeon|--url|http://127.0.0.1:9/|hello"
  "file-address|${WORK}|--transport|backend|--url|file:///etc/passwd|hello"
  "no-url-value|${WORK}|--transport|backend|--url"
  "two-messages|${WORK}|--transport|backend|--url|http://127.0.0.1:9/|one|two"
  "unknown-option|${WORK}|--transport|backend|--url|http://127.0.0.1:9/|--loud|hello")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" args "${case}")
  list(POP_FRONT args name)
  execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "${name}: exit ${rc}, wanted 2\n${out}${err}")
  endif()
  if(NOT err MATCHES "usage: agent-chat")
    message(FATAL_ERROR "${name}: no usage line\n${err}")
  endif()
endforeach()
if(EXISTS "${WORK}")
  message(FATAL_ERROR "a refused command line made the workspace folder")
endif()
