# agent-tool on a small workspace: a live cue read, deleted, listed and restored; fixed answers.
file(REMOVE_RECURSE ${WORK})
set(WS ${WORK}/ws)

function(run expected_rc)
  execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message("${out}${err}")
  if(NOT rc EQUAL ${expected_rc})
    message(FATAL_ERROR "agent-tool ${ARGN} exited with ${rc}, not ${expected_rc}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_in text)
  foreach(expected ${ARGN})
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing from the answer: ${expected}")
    endif()
  endforeach()
endfunction()

set(dates "\"createdAt\": \"2026-03-01T09:30:00Z\", \"updatedAt\": \"2026-03-01T09:30:00Z\"")
file(WRITE ${WS}/cues/agenda/cue.json
     "{\"id\": \"agenda\", \"name\": \"Agenda\", \"summary\": \"Three items\", \"x\": 64, \"y\": 144, \"visible\": true, \"liveTask\": \"Follow the call\", ${dates}}")
file(WRITE ${WS}/cues/agenda/cue.html "<ol><li>Intro</li></ol>")
file(WRITE ${WS}/cues/agenda/data.json "{\"items\": [{\"label\": \"Intro\", \"state\": \"todo\"}]}")

run(0 ${WS} read_cue [=[{"id": "agenda"}]=])
expect_in("${out}" "Reading agenda…" "id: agenda\\nname: Agenda" "live_task: Follow the call"
          "\\\"state\\\" : \\\"todo\\\"" "html:\\n<ol><li>Intro</li></ol>" "This agenda is live"
          "\"isError\" : false" "\"workspaceChanged\" : false")

run(0 ${WS} delete_cue [=[{"id": "agenda"}]=])
expect_in("${out}" "Deleting agenda…" "\"text\" : \"Deleted Agenda\"" "\"cueID\" : \"agenda\""
          "\"existed\" : true" "\"workspaceChanged\" : true")
if(EXISTS ${WS}/cues/agenda)
  message(FATAL_ERROR "delete_cue left the cue")
endif()

run(0 ${WS} restore_cue [=[{"id": "agenda"}]=])
expect_in("${out}" "Looking at earlier versions of agenda…"
          "Earlier versions of agenda, newest first." "1. until " ": size not measured at 64,144, visible · Three items")

run(1 ${WS} restore_cue [=[{"id": "agenda", "version": 1e300}]=])
expect_in("${out}" "\"output\" : \"Error: version must be a whole number.\"")
run(1 ${WS} restore_cue [=[{"id": "agenda", "version": 2}]=])
expect_in("${out}" "Error: Version 2 does not exist; 'agenda' has 1 saved version.")

run(0 ${WS} restore_cue [=[{"id": "agenda", "version": 1}]=])
expect_in("${out}" "Restoring agenda…" "\"text\" : \"Restored Agenda to its earlier version\""
          "\"existed\" : false")
if(NOT EXISTS ${WS}/cues/agenda/cue.json)
  message(FATAL_ERROR "restore_cue did not bring the cue back")
endif()

run(0 ${WS} ask_user [=[{"question": "Which look?", "options": ["Glass", 2, "Dark"]}]=])
expect_in("${out}" "Asking…" "Asked. Stop now; the answer arrives as the next message."
          "\"text\" : \"Which look?\"")
string(REGEX MATCH "\"options\" : \\[[^]]*\\]" options "${out}")
string(REGEX REPLACE "[ \n]" "" options "${options}")
if(NOT options STREQUAL "\"options\":[\"Glass\",\"Dark\"]")
  message(FATAL_ERROR "ask_user options: ${options}")
endif()

run(1 ${WS} import_deck [=[{"file": "talk.pdf"}]=])
expect_in("${out}" "Reading talk.pdf into a deck…" "Error: There is no file 'talk.pdf'.")
run(1 ${WS} rebuild_slides null)
expect_in("${out}" "rebuild_slides runs in the chat loop (ChatAgent), which has the model for it.")

run(2 ${WS} read_cue "{not json")
run(2 ${WS} read_cue)
