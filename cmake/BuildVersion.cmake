# cmake -DSOURCE_DIR=… -DOUTPUT=… -DVERSION=… -P BuildVersion.cmake: writes the build's version
# source, touching it only when the version or the commit changed, so a build without a new
# commit recompiles nothing.
set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE found ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status EQUAL 0 AND found MATCHES "^[0-9a-f]+$")
    set(commit ${found})
  endif()
endif()
set(text "// Written by cmake/BuildVersion.cmake.
#include \"platform/system/BuildVersion.h\"

namespace dorediz::platform {
std::string_view projectVersion() { return \"${VERSION}\"; }
std::string_view buildCommit() { return \"${commit}\"; }
}  // namespace dorediz::platform
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
