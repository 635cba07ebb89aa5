# agent-tool build_deck on a 3-slide deck that LibreOffice writes and import_deck imports: one
# card on camera, two pages left as hidden backups, then a refused spec that names its slide.
file(REMOVE_RECURSE ${WORK})
set(WS ${WORK}/ws)
file(MAKE_DIRECTORY ${WS}/files)
file(WRITE ${WORK}/deck.json [=[{"decks": [{"path": "${WS}/files/talk.pptx", "slides": [
  {"title": "Revenue grew", "body": ["Sales up in every region"]},
  {"title": "Hiring", "body": ["Ten new engineers"], "notes": "Say the names"},
  {"title": "Plan", "body": ["Three steps"]}]}]}]=])
file(READ ${WORK}/deck.json description)
string(REPLACE "\${WS}" "${WS}" description "${description}")
file(WRITE ${WORK}/deck.json "${description}")
execute_process(COMMAND /usr/bin/python3 ${SCRIPT} ${WORK}/deck.json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-pptx.py exited with ${rc}")
endif()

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

run(0 ${WS} import_deck [=[{"file": "talk.pptx", "id": "talk", "name": "Talk"}]=])
run(0 ${WS} build_deck [=[{"id": "talk", "slides": [{"from": [1], "title": "Revenue grew", "notes": "Draft. word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word", "card": {"type": "statement", "title": "Revenue grew", "line": "Sales up in every region"}}]}]=])
expect_in("${out}" "Built Talk from talk.pptx: 1 slides on camera, 0 backup cards, and 2 more backups showing the file's own page." "Built Talk: 1 slide on camera")
if(NOT EXISTS ${WS}/cues/talk-1-card/cue.json)
  message(FATAL_ERROR "the card cue was not written")
endif()
run(1 ${WS} build_deck [=[{"id": "talk", "slides": [{"from": [2], "title": "Made up", "notes": "Draft. word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word", "card": {"type": "statement", "title": "Entirely invented claims"}}]}]=])
expect_in("${out}" "Nothing was built." "- slide 1 (Made up)")
