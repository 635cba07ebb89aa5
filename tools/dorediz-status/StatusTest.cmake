# A control folder with one valid and one damaged document, an empty runtime folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/control/camera-helper ${WORK}/runtime)
file(WRITE ${WORK}/control/config.json "{\"schemaVersion\": 1}\n")
file(WRITE ${WORK}/control/activity.json "{\"half\":")
file(WRITE ${WORK}/control/camera-helper/request.json "{}")
set(ENV{DOREDIZ_CONTROL_FOLDER} ${WORK}/control)
set(ENV{DOREDIZ_RUNTIME_FOLDER} ${WORK}/runtime)
execute_process(COMMAND ${TOOL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dorediz-status exited with ${rc}")
endif()
foreach(expected
    "Control folder: ${WORK}/control\n"
    "  config.json  21 bytes, JSON object (1 key), modified "
    "  activity.json  8 bytes, not valid JSON"
    "  camera-helper/  folder\n  camera-helper/request.json  2 bytes, JSON object (0 keys)"
    "Calls folder: ${WORK}/dorediz-calls (missing)"
    "Runtime folder: ${WORK}/runtime\n  (empty)")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the report: ${expected}")
  endif()
endforeach()
