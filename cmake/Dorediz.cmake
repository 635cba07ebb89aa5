# Shared build settings and helpers for every Dorediz target.

set(DOREDIZ_WARNINGS -Wall -Wextra)

# lld links the large test programs several times faster than the default linker and with
# less memory held per link; without it the default linker does the same job.
find_program(DOREDIZ_LLD ld.lld)
if(DOREDIZ_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-fuse-ld=lld)
endif()

# Debug information stays in one .dwo file beside each object instead of being copied into
# every program that links it, and what stays in objects and programs is compressed; gdb and
# the sanitizers' symbolizer read both.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf> $<$<CONFIG:Debug,RelWithDebInfo>:-gz>)
  add_link_options($<$<CONFIG:Debug,RelWithDebInfo>:-Wl,--compress-debug-sections=zlib>)
endif()

if(DOREDIZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz preset (clang): coverage instrumentation everywhere, libFuzzer's main in fuzz targets.
if(DOREDIZ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # clang 14 cannot emit UBSan's function-type prologue for coroutine clones under coverage
  # ("Cannot represent a difference across sections"); that one check goes, the rest stays.
  add_compile_options(-fno-sanitize=function)
  add_custom_target(fuzzers)
endif()

# dorediz_sources(<out-var> <dir>): every .cpp/.c below <dir>, leaving out tests/, bench/ and fuzz/.
function(dorediz_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER found EXCLUDE REGEX "/(tests|bench|fuzz)/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# dorediz_warnings(<target>): house warnings on our own code only.
function(dorediz_warnings target)
  target_compile_options(${target} PRIVATE ${DOREDIZ_WARNINGS})
endfunction()

# dorediz_tests(<name> SOURCES... LIBS...): one GoogleTest executable, registered with CTest.
# Tests run with a private HOME and XDG folders so they never touch the user's own.
# OWN_BUS runs each case inside scripts/with-services with no services: a D-Bus session and XDG
# folders of its own, for cases that write what other cases on a shared bus would read.
function(dorediz_tests name)
  cmake_parse_arguments(T "OWN_BUS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_BUS)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;DOREDIZ_SERVICES=none;${PROJECT_SOURCE_DIR}/scripts/with-services")
  endif()
  dorediz_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DOREDIZ_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    DOREDIZ_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# dorediz_benchmark(<name> SOURCES... LIBS...): a Google Benchmark executable (not a test).
# QT_MAIN: the benchmark runs inside one QCoreApplication (platform/runtime/bench/QtBenchMain.cpp).
function(dorediz_benchmark name)
  if(NOT DOREDIZ_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "QT_MAIN" "" "SOURCES;LIBS" ${ARGN})
  if(B_QT_MAIN)
    list(APPEND B_SOURCES ${PROJECT_SOURCE_DIR}/platform/runtime/bench/QtBenchMain.cpp)
    list(APPEND B_LIBS Qt6::Core)
  endif()
  add_executable(${name} ${B_SOURCES})
  dorediz_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# dorediz_fuzzer(<name> SOURCES... LIBS...): a libFuzzer target, built only by the fuzz preset
# (target "fuzzers" builds them all). Every build lists the names in fuzzers.list in its binary
# folder, one a line, and scripts/fuzz runs what the fuzz build lists, so none is left out.
set_property(GLOBAL PROPERTY DOREDIZ_FUZZERS "")
function(dorediz_fuzzer name)
  set_property(GLOBAL APPEND PROPERTY DOREDIZ_FUZZERS ${name})
  if(NOT DOREDIZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  dorediz_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()

# Writes fuzzers.list once every folder has declared its targets (called at the end).
function(dorediz_write_fuzzer_list)
  get_property(names GLOBAL PROPERTY DOREDIZ_FUZZERS)
  list(SORT names)
  list(JOIN names "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.list CONTENT "${text}\n" @ONLY)
endfunction()

# dorediz_product_targets(<out-var>): every target of the project outside tests/, bench/ and fuzz/.
function(dorediz_product_targets out)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(found "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    if(NOT dir MATCHES "/(tests|bench|fuzz)(/|$)")
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND found ${targets})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes programs.list: "NAME PATH" for every program of the build (executables outside tests/,
# bench/ and fuzz/ folders that are no test or benchmark themselves), for the test that runs
# each one's command line. Called at the end.
function(dorediz_write_program_list)
  dorediz_product_targets(targets)
  set(lines "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND NOT links MATCHES "GTest::|benchmark::")
      string(APPEND lines "${target} $<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.list CONTENT "${lines}")
endfunction()

# dorediz_install_shared_libraries(): installs every shared library of the project's own beside
# the programs that load them (bin/../lib).
function(dorediz_install_shared_libraries)
  dorediz_product_targets(targets)
  set(libraries "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND libraries ${target})
    endif()
  endforeach()
  if(libraries)
    install(TARGETS ${libraries} LIBRARY DESTINATION lib)
  endif()
endfunction()

# $<LINK_LIBRARY:dorediz_no_as_needed,lib>: keep a shared library in a program even though the
# program refers to it weakly or not at all (Debian's compiler links with --as-needed). For
# libraries that work by interposition.
set(CMAKE_LINK_LIBRARY_USING_dorediz_no_as_needed
  "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_dorediz_no_as_needed_SUPPORTED TRUE)

# dorediz_include_root(<target> <name> <path>...): gives <target> a public include root of its
# own in the build tree that holds only the given source paths (as links), so the target and its
# users reach those headers by their root path ("platform/system/Log.h") and no others.
function(dorediz_include_root target name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  # Links a previous configure made for folders no longer listed go first.
  file(GLOB entries LIST_DIRECTORIES true ${root}/* ${root}/*/*)
  foreach(entry ${entries})
    if(IS_SYMLINK ${entry})
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# dorediz_layer(<target> LIBRARY <folder> FOLDERS <sub-folder>... [LINKS <target>...]): one layer
# of a library (see its README.md): a static library of the sources in the given sub-folders,
# linking the layers below it. Its include root holds only its own folders, so a file that
# includes a header of a layer above it, or of one it does not link, fails to build.
function(dorediz_layer target)
  cmake_parse_arguments(L "" "LIBRARY" "FOLDERS;LINKS" ${ARGN})
  set(sources)
  set(paths)
  foreach(folder ${L_FOLDERS})
    set(dir ${PROJECT_SOURCE_DIR}/${L_LIBRARY}/${folder})
    dorediz_sources(found ${dir})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND sources ${found} ${headers})
    list(APPEND paths ${L_LIBRARY}/${folder})
  endforeach()
  add_library(${target} ${DOREDIZ_LIBRARY_TYPE} ${sources})
  dorediz_warnings(${target})
  dorediz_include_root(${target} ${target} ${paths})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
endfunction()
