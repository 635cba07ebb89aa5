# agent-tool on a small workspace (arguments hold no ";", which would split them): the style written, refused and restored; decks read,
# written, replaced under the slide on camera and duplicated; the transcript read.
file(REMOVE_RECURSE ${WORK})
set(WS ${WORK}/ws)

function(run expected_rc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ENV} ${TOOL} ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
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

function(expect_not_in text)
  foreach(unexpected ${ARGN})
    string(FIND "${text}" "${unexpected}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "in the answer but should not be: ${unexpected}")
    endif()
  endforeach()
endfunction()

function(expect_file path expected)
  file(READ ${path} contents)
  if(NOT contents STREQUAL "${expected}")
    message(FATAL_ERROR "${path} holds '${contents}', not '${expected}'")
  endif()
endfunction()

set(ENV "AGENT_TOOL_UNUSED=1")

# ---- style
run(0 ${WS} read_style "{}")
expect_in("${out}" "Reading the style…" "style.md:\\nbase: glass\\n" "(empty: no brand)"
          "preset glass tokens:")
run(0 ${WS} write_style [=[{"style_md": "base: dark\nRoomy.\n", "theme_css": ":root { --brand-accent: #e4572e }"}]=])
expect_in("${out}" "\"output\" : \"ok\"" "\"text\" : \"Updated the style\"" "\"style\" : true")
expect_file(${WS}/style.md "base: dark\nRoomy.\n")
run(1 ${WS} write_style [=[{"style_md": "base: neon\n"}]=])
expect_in("${out}" "Error: style.md's base must be one of")
run(1 ${WS} write_style [=[{"style_md": "base: cream\n", "theme_css": ":root { --brand-glow: 1px }"}]=])
expect_in("${out}" "`--brand-glow` is not one of them.")
expect_file(${WS}/style.md "base: dark\nRoomy.\n")
run(0 ${WS} write_style [=[{"style_md": "base: bold\n"}]=])
run(0 ${WS} restore_style "{}")
expect_in("${out}" "Earlier styles, newest first."
          ": base dark · brand --brand-accent #e4572e\\n" ": base glass · no brand")
run(1 ${WS} restore_style [=[{"version": 5}]=])
expect_in("${out}" "Error: Version 5 does not exist; the style has 2 saved versions.")
run(0 ${WS} restore_style [=[{"version": 1}]=])
expect_in("${out}" "\"text\" : \"Restored the style to its earlier version\"")
expect_file(${WS}/style.md "base: dark\nRoomy.\n")
expect_file(${WS}/theme.css ":root { --brand-accent: #e4572e }")

# ---- cues and decks
set(dates "\"createdAt\": \"2026-03-01T09:30:00Z\", \"updatedAt\": \"2026-03-01T09:30:00Z\"")
foreach(card agenda chart logo title wrap)
  file(WRITE ${WS}/cues/${card}/cue.json
       "{\"id\": \"${card}\", \"name\": \"Card ${card}\", \"summary\": \"\", \"x\": 64, \"y\": 144, \"visible\": false, ${dates}}")
  file(WRITE ${WS}/cues/${card}/cue.html
       "<style>#cue-${card} h1{font-size:40px}</style><h1 style=\"font-size:32px\">${card}</h1>")
endforeach()

run(1 ${WS} read_deck [=[{"id": "talk"}]=])
expect_in("${out}" "Error: There is no deck 'talk': the user has no decks yet.")
run(1 ${WS} write_deck [=[{"id": "Talk", "name": "Talk"}]=])
expect_in("${out}" "Error: 'Talk' is not a valid deck id")

run(0 ${WS} write_deck [=[{"id": "talk", "name": "Talk", "always_on": ["logo"],
  "slides": [{"cues": ["agenda"]}, {"cues": ["chart", "ghost"], "hidden": true}, {"cues": ["agenda"]}, {"cues": ["title"]}]}]=])
expect_in("${out}" "Writing the deck Talk…" "Created the deck talk \\\"Talk\\\": 4 slides, 1 of them backup."
          "Waiting for the cue ghost: write each next with write_cue"
          "\"text\" : \"Made the deck Talk\"" "\"deckID\" : \"talk\"")
run(0 ${WS} read_deck [=[{"id": "talk"}]=])
expect_in("${out}" "\\\"ghost\\\" : null" "\\\"agenda\\\" : \\\"Card agenda\\\""
          "\\nNot in the library, so the slides that name them show a gap: ghost.")

# Replaced with extras kept; slide 4 on camera stays while it holds the same cues.
file(READ ${WS}/decks/talk.json stored)
string(REPLACE "\"name\"" "\"theme\": \"night\", \"name\"" stored "${stored}")
file(WRITE ${WS}/decks/talk.json "${stored}")
set(slide "{\"deck\": \"talk\", \"index\": 3, \"shown\": [], \"hidden\": []}")
file(WRITE ${WS}/slide.json "${slide}")
run(0 ${WS} write_deck [=[{"id": "talk", "name": "Talk", "always_on": ["logo"],
  "slides": [{"cues": ["agenda"]}, {"cues": ["chart"]}, {"cues": ["agenda"]}, {"cues": ["title"]}]}]=])
expect_in("${out}" "Replaced Talk: was 4 slides, now 4 slides." "\"text\" : \"Changed the deck Talk\"")
file(READ ${WS}/decks/talk.json stored)
expect_in("${stored}" "\"theme\" : \"night\"")
if(NOT EXISTS ${WS}/slide.json)
  message(FATAL_ERROR "slide.json left although slide 4 stayed")
endif()
run(0 ${WS} write_deck [=[{"id": "talk", "name": "Talk", "always_on": ["logo"],
  "slides": [{"cues": ["agenda"]}, {"cues": ["chart"]}, {"cues": ["agenda"]}, {"cues": ["wrap"]}]}]=])
if(EXISTS ${WS}/slide.json)
  message(FATAL_ERROR "slide.json stayed although slide 4 moved")
endif()

# Duplicated: copies rescoped, the always-on cue shared.
run(0 ${WS} duplicate_deck [=[{"id": "talk", "new_id": "talk-b", "name": "Talk B"}]=])
expect_in("${out}" "Copying the deck talk…"
          "Made the deck talk-b \\\"Talk B\\\" from Talk: 4 slides."
          "agenda → agenda-2, chart → chart-2, wrap → wrap-2"
          "Shared with Talk, always on: logo."
          "\"text\" : \"Made the deck Talk B from Talk\"" "\"text\" : \"Copied Card agenda for Talk B\"")
file(READ ${WS}/cues/agenda-2/cue.html html)
expect_in("${html}" "#cue-agenda-2 h1")
expect_not_in("${html}" "#cue-agenda ")
file(READ ${WS}/decks/talk-b.json stored)
expect_in("${stored}" "\"id\" : \"agenda-2\"" "\"logo\"")

# One unreadable card: nothing written.
file(REMOVE ${WS}/cues/chart/cue.html)
run(1 ${WS} duplicate_deck [=[{"id": "talk", "new_id": "talk-c", "name": "Talk C"}]=])
expect_in("${out}" "Error: These cards of Talk cannot be read, so nothing was copied: chart.")
if(EXISTS ${WS}/decks/talk-c.json OR EXISTS ${WS}/cues/agenda-3)
  message(FATAL_ERROR "the refused copy wrote something")
endif()

# ---- transcript
run(0 ${WS} read_transcript "{}")
expect_in("${out}" "Reading the transcript…" "No call is live, so there is no transcript.")
set(lines "")
foreach(n RANGE 0 499)
  math(EXPR start "${n} * 10")
  math(EXPR end "${start} + 9")
  string(APPEND lines "{\"end\":${end},\"id\":\"l${n}\",\"speaker\":\"them\",\"start\":${start},\"text\":\"line ${n}\"}\n")
endforeach()
string(APPEND lines "{\"echo\":true,\"id\":\"l499\"}\n")
file(WRITE ${WORK}/transcript.jsonl "${lines}")
set(ENV "AGENT_TOOL_TRANSCRIPT=${WORK}/transcript.jsonl")
run(0 ${WS} read_transcript "{}")
expect_in("${out}" "\"output\" : \"(earlier lines omitted)\\n[16:30] them: line 99\\n"
          "[83:00] them: line 498\"")
run(0 ${WS} read_transcript [=[{"from_seconds": 100, "to_seconds": 115}]=])
expect_in("${out}" "\"output\" : \"[1:40] them: line 10\\n[1:50] them: line 11\"")
run(0 ${WS} read_transcript [=[{"from_seconds": 99999}]=])
expect_in("${out}" "\"output\" : \"Nothing was said in that window.\"")

# A hostile file: deep nesting, a long line without an end and records of the wrong shape
# around one good line.
string(REPEAT "[" 200000 deep)
string(REPEAT "x" 1000000 long)
file(WRITE ${WORK}/hostile.jsonl
     "${deep}\n{\"id\":\"e\",\"echo\":\"yes\"}\n{\"end\":\"9\",\"id\":\"bad\",\"speaker\":\"them\",\"start\":0,\"text\":\"no\"}\n{\"end\":4,\"id\":\"ok\",\"speaker\":\"you\",\"start\":2,\"text\":\"still here\",\"label\":\"Sam\"}\n${long}")
set(ENV "AGENT_TOOL_TRANSCRIPT=${WORK}/hostile.jsonl")
run(0 ${WS} read_transcript "{}")
expect_in("${out}" "\"output\" : \"[0:02] you (Sam): still here\"")
