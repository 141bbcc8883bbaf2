# Fuzz targets, one per parser of untrusted input: each is a source file with
# an LLVMFuzzerTestOneInput function.
#
# - With ZENBAR_FUZZ=ON (Clang, the build tree of scripts/fuzz-tests.sh, where
#   every library is also compiled with -fsanitize=fuzzer-no-link), a target
#   is a libFuzzer executable.
# - Otherwise it is linked with Tests/Fuzz/ReplayMain.cpp, a plain main that
#   runs the kept inputs once each.
#
# Either way CTest replays the kept inputs of each target (label "fuzz"), and
# the target is listed in <build>/fuzz-targets.txt, from which
# scripts/fuzz-tests.sh learns what to fuzz: every target that exists.
option(ZENBAR_FUZZ "Build the fuzz targets as libFuzzer executables (Clang only)" OFF)
if(ZENBAR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZENBAR_FUZZ needs Clang (configure with CC=clang CXX=clang++)")
endif()

set(zenbarFuzzReplayMain "${CMAKE_CURRENT_LIST_DIR}/../Tests/Fuzz/ReplayMain.cpp")

# zenbar_add_fuzz_target(<name>
#   SOURCES <file>...          the target's sources
#   LIBRARIES <library>...     what it links
#   INPUTS <folder>...         kept inputs: seed corpus, then regression inputs
#                              (folders that do not exist are left out)
#   FUZZER_OPTIONS <option>... extra libFuzzer options for scripts/fuzz-tests.sh)
function(zenbar_add_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;INPUTS;FUZZER_OPTIONS")
  if(ZENBAR_FUZZ)
    add_executable(${name} ${arg_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(replayOptions -runs=0)
  else()
    add_executable(${name} ${arg_SOURCES} "${zenbarFuzzReplayMain}")
    set(replayOptions "")
  endif()
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})

  set(folders "")
  foreach(folder IN LISTS arg_INPUTS)
    if(EXISTS "${folder}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  if(NOT folders)
    message(FATAL_ERROR "Fuzz target ${name} has no kept inputs (${arg_INPUTS})")
  endif()
  add_test(NAME Fuzz.${name}.KeptInputs COMMAND ${name} ${replayOptions} ${folders})
  set_tests_properties(Fuzz.${name}.KeptInputs PROPERTIES TIMEOUT 300 LABELS fuzz)

  # One line per target: name, executable, input folders, libFuzzer options.
  list(JOIN folders "," folderList)
  list(JOIN arg_FUZZER_OPTIONS "," optionList)
  set_property(GLOBAL APPEND PROPERTY ZENBAR_FUZZ_TARGET_LINES
               "${name}|$<TARGET_FILE:${name}>|${folderList}|${optionList}")
endfunction()

# Writes <build>/fuzz-targets.txt; called once, after every folder is added.
function(zenbar_write_fuzz_target_list)
  get_property(lines GLOBAL PROPERTY ZENBAR_FUZZ_TARGET_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/fuzz-targets.txt" CONTENT "${content}\n")
endfunction()
