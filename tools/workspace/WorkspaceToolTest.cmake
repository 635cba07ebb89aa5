# prepare on an empty folder leaves the tree; check passes it, then reports a damaged copy.
file(REMOVE_RECURSE ${WORK})
set(WS ${WORK}/ws)

include(${CMAKE_CURRENT_LIST_DIR}/ToolTestCommon.cmake)

run(0 prepare ${WS})
foreach(folder cues files decks history)
  if(NOT IS_DIRECTORY ${WS}/${folder})
    message(FATAL_ERROR "prepare left no ${folder} folder")
  endif()
endforeach()
file(READ ${WS}/style.md style)
file(READ ${WS}/theme.css theme)
if(NOT style STREQUAL "base: glass\n" OR NOT theme STREQUAL "")
  message(FATAL_ERROR "prepare wrote style.md '${style}' and theme.css '${theme}'")
endif()
file(GLOB leftovers LIST_DIRECTORIES true ${WS}/*)
list(LENGTH leftovers count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "prepare left ${count} entries: ${leftovers}")
endif()

run(0 check ${WS})
expect_in("${out}" "style.md: base glass" "theme.css: no brand" "state.json: absent (defaults)"
          "0 problems")

set(dates "\"createdAt\": \"2026-03-01T09:30:00Z\", \"updatedAt\": \"2026-03-01T09:30:00Z\"")
file(WRITE ${WS}/cues/agenda/cue.json
     "{\"id\": \"agenda\", \"name\": \"Agenda\", \"summary\": \"s\", \"x\": 64, \"y\": 144, \"visible\": true, ${dates}}")
file(WRITE ${WS}/cues/agenda/cue.html "<style>#cue-agenda h1{font-size:32px}</style><h1>Agenda</h1>")
file(WRITE ${WS}/cues/small/cue.json
     "{\"id\": \"small\", \"name\": \"Small\", \"summary\": \"s\", \"x\": 0, \"y\": 0, \"visible\": false, ${dates}}")
file(WRITE ${WS}/cues/small/cue.html "<p style=\"font-size: 12px\">tiny</p>")
file(WRITE ${WS}/cues/small/data.json "[1, 2]")
file(MAKE_DIRECTORY ${WS}/cues/Bad)
file(WRITE ${WS}/theme.css ":root { --radius: 4px }")
file(WRITE ${WS}/files/notes.docx "x")
file(WRITE ${WS}/files/logo.png "png")

run(1 check ${WS})
expect_in("${out}"
  "agenda: \"Agenda\" at (64, 144), scale 1, visible, smallest scale 0.75"
  "PROBLEM small: cue.html: The html sets font-size 12px, under the floor"
  "PROBLEM small: data.json: Data must be a JSON object."
  "PROBLEM Bad: 'Bad' is not a valid cue id"
  "PROBLEM theme.css: --radius: `--radius` is not one of them."
  "logo.png  3 bytes  picture image/png"
  "notes.docx  1 bytes  other  (dorediz can't read notes.docx yet: save it as a PDF and attach that.)"
  "4 problems")

run(2 check)

# Inputs past the readers' limits are named for what they are.
file(WRITE ${WORK}/ok.html "<h1>Hi</h1>")
execute_process(COMMAND truncate -s 100M ${WORK}/huge.html)
string(REPEAT "[" 100000 deep)
file(WRITE ${WORK}/deep.json "${deep}")
run(1 write-cue ${WS} huge ${WORK}/huge.html)
expect_in("${out}" "huge.html is too large (104857600 bytes; at most 67108864)")
run(1 write-cue ${WS} deep ${WORK}/ok.html --data ${WORK}/deep.json)
expect_in("${out}" "deep.json is nested too deeply (more than 512 levels)")
file(WRITE ${WS}/cues/agenda/data.json "${deep}")
run(1 check ${WS})
expect_in("${out}" "PROBLEM agenda: data.json is nested too deeply (more than 512 levels) (reads as no data)")
file(REMOVE ${WORK}/huge.html)

# Documents that are links to files elsewhere are named, never read or printed.
file(WRITE ${WORK}/shadow "root:secret-hash:0:0")
file(REMOVE ${WS}/cues/agenda/cue.html ${WS}/theme.css)
file(CREATE_LINK ${WORK}/shadow ${WS}/cues/agenda/cue.html SYMBOLIC)
file(CREATE_LINK ${WORK}/shadow ${WS}/theme.css SYMBOLIC)
file(CREATE_LINK ${WORK}/shadow ${WS}/files/shadow.txt SYMBOLIC)
run(1 check ${WS})
expect_in("${out}"
  "PROBLEM agenda: cue.html is a symbolic link (not read; it reads as absent)"
  "PROBLEM theme.css is a symbolic link (not read; it reads as absent)"
  "PROBLEM shadow.txt is a symbolic link (not one of the workspace's files; never followed)")
string(FIND "${out}" "secret-hash" leaked)
if(NOT leaked EQUAL -1)
  message(FATAL_ERROR "check printed a linked file's content")
endif()

# A file over the read limit is reported, not skipped silently.
execute_process(COMMAND truncate -s 65M ${WS}/files/huge.png RESULT_VARIABLE truncated)
if(NOT truncated EQUAL 0)
  message(FATAL_ERROR "cannot make a large sparse file")
endif()
run(1 check ${WS})
expect_in("${out}"
  "PROBLEM huge.png  68157440 bytes  picture image/png  (over the 64 MB read limit: cards cannot show it)")

# Folders that are links lead nowhere: a cue folder, the "files" folder and a folder in the
# middle of a path are named by check, never listed, read, written or copied through.
set(LINKED ${WORK}/linked)
set(OUTSIDE ${WORK}/outside)
file(REMOVE_RECURSE ${LINKED} ${OUTSIDE})
run(0 prepare ${LINKED})
file(MAKE_DIRECTORY ${OUTSIDE}/cue ${OUTSIDE}/files ${OUTSIDE}/album)
file(WRITE ${OUTSIDE}/cue/cue.json
     "{\"id\": \"evil\", \"name\": \"Evil\", \"summary\": \"s\", \"x\": 0, \"y\": 0, \"visible\": true, ${dates}}")
file(WRITE ${OUTSIDE}/cue/cue.html "<h1 style=\"font-size:32px\">outside-cue-secret</h1>")
file(WRITE ${OUTSIDE}/files/logo.png "outside-file-secret")
file(WRITE ${OUTSIDE}/album/photo.png "outside-album-secret")
file(CREATE_LINK ${OUTSIDE}/cue ${LINKED}/cues/evil SYMBOLIC)
file(WRITE ${LINKED}/cues/show/cue.json
     "{\"id\": \"show\", \"name\": \"Show\", \"summary\": \"s\", \"x\": 0, \"y\": 0, \"visible\": true, ${dates}}")
file(WRITE ${LINKED}/cues/show/cue.html
     "<h1 style=\"font-size:32px\"><img src=\"files/logo.png\"><img src=\"files/real/album/photo.png\"></h1>")
file(MAKE_DIRECTORY ${LINKED}/files/real)
file(CREATE_LINK ${OUTSIDE}/album ${LINKED}/files/real/album SYMBOLIC)
run(1 check ${LINKED})
expect_in("${out}"
  "PROBLEM evil: the cue folder is a symbolic link (not read; it reads as absent)"
  "PROBLEM real/album is a symbolic link (not followed)")
file(REMOVE_RECURSE ${LINKED}/files)
file(CREATE_LINK ${OUTSIDE}/files ${LINKED}/files SYMBOLIC)
function(expect_nothing_from_outside text what)
  foreach(secret outside-cue-secret outside-file-secret outside-album-secret)
    string(FIND "${text}" "${secret}" leaked)
    if(NOT leaked EQUAL -1)
      message(FATAL_ERROR "${what} ${secret} from outside the workspace")
    endif()
  endforeach()
endfunction()
run(1 check ${LINKED})
expect_in("${out}" "PROBLEM files/ is a symbolic link (not followed: nothing in it is read)")
expect_nothing_from_outside("${out}" "check printed")

# write-cue never writes into the linked folder; compose copies nothing from outside.
file(WRITE ${WORK}/new.html "<h1 style=\"font-size:32px\">New</h1>")
run(1 write-cue ${LINKED} evil ${WORK}/new.html)
file(GLOB outsideCue RELATIVE ${OUTSIDE}/cue ${OUTSIDE}/cue/*)
list(SORT outsideCue)
file(READ ${OUTSIDE}/cue/cue.html outsideHTML)
if(NOT outsideCue STREQUAL "cue.html;cue.json" OR NOT outsideHTML MATCHES "outside-cue-secret")
  message(FATAL_ERROR "write-cue wrote through a linked cue folder: ${outsideCue}")
endif()
run(0 compose ${LINKED} ${WORK}/page)
if(EXISTS ${WORK}/page/files/logo.png OR EXISTS ${WORK}/page/files/real)
  message(FATAL_ERROR "compose copied a file from outside the workspace into the page folder")
endif()
file(READ ${WORK}/page/cues.json cards)
expect_nothing_from_outside("${cards}" "compose put on the page")

# The agent's own files are named when they are links or no regular files, never read.
set(AGENT ${WORK}/agent-files)
file(REMOVE_RECURSE ${AGENT})
run(0 prepare ${AGENT})
file(CREATE_LINK ${WORK}/shadow ${AGENT}/conversation.jsonl SYMBOLIC)
file(MAKE_DIRECTORY ${AGENT}/sync ${AGENT}/.deck-builds/half)
file(CREATE_LINK ${WORK}/shadow ${AGENT}/sync/ledger.json SYMBOLIC)
file(CREATE_LINK ${WORK}/shadow ${AGENT}/.deck-builds/talk.json SYMBOLIC)
file(WRITE ${AGENT}/.deck-builds/q3.json "{}")
run(1 check ${AGENT})
expect_in("${out}"
  "PROBLEM conversation.jsonl is a symbolic link (not followed: the chat reads as empty and takes no entry)"
  "PROBLEM sync/ledger.json is a symbolic link (not followed: it is set aside and syncing starts afresh)"
  "PROBLEM .deck-builds/talk.json is a symbolic link (not followed: that deck's build starts afresh)"
  "PROBLEM .deck-builds/half is not a regular file (not read: that deck's build starts afresh)"
  "4 problems")
string(FIND "${out}" "secret-hash" leaked)
if(NOT leaked EQUAL -1)
  message(FATAL_ERROR "check printed a linked file's content")
endif()
file(REMOVE ${AGENT}/conversation.jsonl)
file(MAKE_DIRECTORY ${AGENT}/conversation.jsonl)
file(REMOVE_RECURSE ${AGENT}/sync ${AGENT}/.deck-builds)
file(CREATE_LINK ${OUTSIDE} ${AGENT}/sync SYMBOLIC)
file(CREATE_LINK ${OUTSIDE} ${AGENT}/.deck-builds SYMBOLIC)
run(1 check ${AGENT})
expect_in("${out}"
  "PROBLEM conversation.jsonl is not a regular file (not read: the chat reads as empty and takes no entry)"
  "PROBLEM sync/ is a symbolic link (not followed: nothing in it is read)"
  "PROBLEM .deck-builds/ is a symbolic link (not followed: nothing in it is read)"
  "3 problems")
