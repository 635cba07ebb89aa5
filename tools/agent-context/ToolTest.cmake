# An empty workspace gives the nine lines in the zone asked for (not the process's TZ); a
# short chat gives its history items; bad arguments fail with the usage.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/ws)
file(WRITE ${WORK}/ws/theme.css "")
set(ENV{TZ} "Asia/Tokyo")
execute_process(COMMAND ${TOOL} snapshot ${WORK}/ws --now 2025-03-04T08:05:00Z --tz Europe/Berlin
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
set(expected "Workspace snapshot
Style: base glass; theme.css has 0 lines. style.md:
> base: glass
Cues: none yet.
Files: none.
Decks: none yet.
Call: none.
Selected: nothing
Clock: Tuesday 2025-03-04 09:05
")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "snapshot gave ${rc}: [${out}]")
endif()

file(WRITE ${WORK}/ws/conversation.jsonl
  "{\"at\":\"2025-03-04T08:00:00Z\",\"attachments\":[],\"id\":\"U1\",\"kind\":\"user\",\"options\":[],\"text\":\"Old\",\"undone\":false}\n"
  "{\"at\":\"2025-03-04T08:01:00Z\",\"attachments\":[\"notes.txt\"],\"id\":\"U2\",\"kind\":\"user\",\"options\":[],\"text\":\"Agenda please\",\"undone\":false}\n"
  "{\"at\":\"2025-03-04T08:02:00Z\",\"attachments\":[],\"cueID\":\"agenda\",\"id\":\"E1\",\"kind\":\"event\",\"options\":[],\"text\":\"Wrote agenda\",\"undone\":false}\n")
file(WRITE ${WORK}/ws/state.json "{\"historyAnchor\": 1}")
execute_process(COMMAND ${TOOL} history ${WORK}/ws --tz Europe/Berlin
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(JSON count LENGTH "${out}")
string(JSON first GET "${out}" 0 content)
string(JSON second GET "${out}" 1 content)
if(NOT rc EQUAL 0 OR NOT count EQUAL 2 OR NOT first STREQUAL "Agenda please\n[attached: notes.txt]"
   OR NOT second STREQUAL "[09:02] agent: Wrote agenda")
  message(FATAL_ERROR "history gave ${rc}: [${out}]")
endif()

foreach(args "snapshot" "snapshot;${WORK}/ws;--tz;No/Such_Zone" "snapshot;${WORK}/ws;--now;yesterday"
             "history;${WORK}/ws;--now;2025-03-04T08:05:00Z" "list;${WORK}/ws")
  execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "agent-context ${args} gave ${rc}, not the usage error")
  endif()
endforeach()
execute_process(COMMAND ${TOOL} snapshot ${WORK}/missing RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "a missing folder gave ${rc}")
endif()
