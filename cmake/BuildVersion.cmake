# cmake -DSOURCE_DIR=… -DOUTPUT=… -P BuildVersion.cmake: writes the git commit the build is made
# from into OUTPUT (share/dorediz/build-commit), touching it only when it changed. The programs
# read it when asked for their version, so a new commit relinks nothing.
set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE found ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status EQUAL 0 AND found MATCHES "^[0-9a-f]+$")
    set(commit ${found})
  endif()
endif()
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL "${commit}\n")
  file(WRITE ${OUTPUT} "${commit}\n")
endif()
