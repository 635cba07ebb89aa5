# The reviewer's sequence: write cues and decks, show a slide, change it by hand, and print
# what is on camera after each step; a card shared with another deck is refused.
file(REMOVE_RECURSE ${WORK})
set(WS ${WORK}/ws)
include(${CMAKE_CURRENT_LIST_DIR}/ToolTestCommon.cmake)

run(0 prepare ${WS})
foreach(id title chart logo note)
  file(WRITE ${WORK}/${id}.html "<h1 style=\"font-size:40px\">${id}</h1>")
endforeach()
run(0 write-cue ${WS} title ${WORK}/title.html --name Title --x 700 --y 100 --size 600 200)
run(0 write-cue ${WS} chart ${WORK}/chart.html --name Chart --x 800 --y 250 --visible --size 400 300)
run(0 write-cue ${WS} logo ${WORK}/logo.html --name Logo --x 40 --y 40 --size 120 60)
run(0 write-cue ${WS} note ${WORK}/note.html --name Note --x 1500 --y 900 --visible)
run(1 write-cue ${WS} Bad ${WORK}/note.html)
expect_in("${out}" "'Bad' is not a valid cue id")

file(WRITE ${WORK}/pitch.json [=[{"name": "Pitch", "alwaysOn": ["logo"], "slides": [
  {"cues": [{"id": "title"}], "notes": "Open with the question", "layout": "strip"},
  {"cues": [{"id": "title"}, {"id": "chart"}]}]}]=])
run(0 write-deck ${WS} pitch ${WORK}/pitch.json)
expect_in("${out}" "Wrote deck pitch: \"Pitch\", 2 slides")
run(0 check ${WS})
expect_in("${out}" "pitch: \"Pitch\", 2 slides\n    slide 2: title and chart overlap on camera\n    slide 1: logo sits over the camera strip\n" "0 problems")

run(0 on-camera ${WS})
expect_in("${out}" "No slide on camera" "On camera:\n  chart \"Chart\" at (800, 250), 400 × 300\n  note \"Note\" at (1500, 900)\n")

run(0 show-slide ${WS} pitch 1)
expect_in("${out}" "Slide 1 of pitch (\"Pitch\"), camera in the strip"
  "On camera:\n  logo \"Logo\" at (40, 40), 120 × 60\n  note \"Note\" at (1500, 900)\n  title \"Title\" at (700, 100), 600 × 200\n")
file(READ ${WS}/slide.json slide)
expect_in("${slide}" "\"deck\" : \"pitch\"" "\"index\" : 0")

run(0 set-on-camera ${WS} chart on)
expect_in("${out}" "put on by hand: chart" "  chart \"Chart\"")
run(0 set-on-camera ${WS} chart on)
expect_in("${out}" "chart is already on camera")
run(0 set-on-camera ${WS} logo off)
expect_in("${out}" "taken off by hand: logo")

run(1 show-slide ${WS} pitch 3)
expect_in("${out}" "Pitch has no slide 3.")

# A card of pitch cannot be a card of another deck; always on there, it can.
file(WRITE ${WORK}/q3.json [=[{"name": "Q3", "slides": [{"cues": [{"id": "chart"}]}]}]=])
run(1 write-deck ${WS} q3 ${WORK}/q3.json)
expect_in("${out}" "On another deck's slides: chart (Pitch). A slide's cues belong to its deck alone: copy it under a new id for this deck.")
if(EXISTS ${WS}/decks/q3.json)
  message(FATAL_ERROR "a refused deck was written")
endif()
file(WRITE ${WORK}/q3.json [=[{"name": "Q3", "alwaysOn": ["chart"], "slides": [{}]}]=])
run(0 write-deck ${WS} q3 ${WORK}/q3.json)
file(WRITE ${WORK}/bad.json [=[{"name": "Q3", "slides": [{"notes": 4}]}]=])
run(1 write-deck ${WS} q3 ${WORK}/bad.json)
expect_in("${out}" "Slide 1's notes must be text.")

run(1 delete-cue ${WS} chart)
expect_in("${out}" "chart is on the decks Pitch and Q3. Take it out of those decks first.")
run(0 write-cue ${WS} title ${WORK}/title.html --name Title --x 700 --y 100)
expect_in("${out}" "title is on slides 1 and 2 of Pitch.")

# Rewriting the shown slide's cards takes the slide off camera.
file(WRITE ${WORK}/pitch.json [=[{"name": "Pitch", "slides": [{"cues": [{"id": "chart"}]}, {}]}]=])
run(0 write-deck ${WS} pitch ${WORK}/pitch.json)
run(0 on-camera ${WS})
expect_in("${out}" "No slide on camera")

run(0 check ${WS})
expect_in("${out}" "pitch: \"Pitch\", 2 slides" "q3: \"Q3\", 1 slide" "0 problems")
run(2 show-slide ${WS} pitch)
