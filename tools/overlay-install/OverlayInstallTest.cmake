# Installs into an empty folder, again with nothing to do (the copy is not rewritten), then
# over a copy that differs by one byte, and fails clearly without the resource.
file(REMOVE_RECURSE ${WORK})
set(page ${WORK}/page)

function(run expect_code expect_text)
  execute_process(COMMAND ${TOOL} ${page} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL expect_code OR NOT "${out}${err}" MATCHES "${expect_text}")
    message(FATAL_ERROR "exit ${code}, output: ${out}${err}")
  endif()
endfunction()

run(0 "Installed")
file(READ ${RESOURCE} want)
file(READ ${page}/overlay-runtime.js got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the installed script differs from the resource")
endif()

file(TIMESTAMP ${page}/overlay-runtime.js before "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
run(0 "up to date")
file(TIMESTAMP ${page}/overlay-runtime.js after "%s")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "an unchanged script was written again")
endif()

string(SUBSTRING "${want}" 1 -1 rest)
file(WRITE ${page}/overlay-runtime.js "X${rest}")
run(0 "Installed")
file(READ ${page}/overlay-runtime.js got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "a differing copy was not replaced")
endif()

set(ENV{DOREDIZ_RESOURCES} ${WORK}/no-resources)
set(ENV{DOREDIZ_LOG_STDERR} 1)
run(1 "OverlayPageStore: overlay-runtime.js is not bundled; pages cannot be dragged")

# A page folder that cannot be made names the reason.
unset(ENV{DOREDIZ_RESOURCES})
file(WRITE ${WORK}/plain-file "")
set(page ${WORK}/plain-file/page)
run(1 "cannot write")
