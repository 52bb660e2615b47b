# zel_fuzz(NAME SOURCES ... [DEPS ...] [LIBS ...] CORPUS dir [CRASHERS dir])
#   A libFuzzer target: SOURCES define LLVMFuzzerTestOneInput.
#   CORPUS    the seed inputs (committed, one file per input).
#   CRASHERS  the inputs that crashed it once (default: the folder
#             "crashers" next to CORPUS); scripts/fuzz writes new ones there.
#
#   With ZEL_BUILD_FUZZ (the fuzz preset) NAME is the fuzzer itself, linked
#   with -fsanitize=fuzzer; the libraries are built with fuzzer-no-link.
#   In ordinary builds with the tests, NAME_replay links the same sources
#   with a small main that feeds every seed and every crasher through
#   LLVMFuzzerTestOneInput, and ctest runs it (label unit), so CI sees a
#   crasher come back under the dev and asan presets.
set(ZEL_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/FuzzReplay.cpp)

function(zel_fuzz name)
  cmake_parse_arguments(ZF "" "CORPUS;CRASHERS" "SOURCES;DEPS;LIBS" ${ARGN})
  if(NOT ZF_SOURCES OR NOT ZF_CORPUS)
    message(FATAL_ERROR "zel_fuzz(${name}): SOURCES and CORPUS are required")
  endif()
  get_filename_component(corpus ${ZF_CORPUS} ABSOLUTE)
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "zel_fuzz(${name}): no corpus folder ${corpus}")
  endif()
  if(ZF_CRASHERS)
    get_filename_component(crashers ${ZF_CRASHERS} ABSOLUTE)
  else()
    get_filename_component(parent ${corpus} DIRECTORY)
    set(crashers ${parent}/crashers)
  endif()

  if(ZEL_BUILD_FUZZ)
    set(target ${name})
    add_executable(${target} ${ZF_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # What scripts/fuzz needs to run it.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.env CONTENT
      "ZEL_FUZZ_BIN='$<TARGET_FILE:${target}>'\nZEL_FUZZ_CORPUS='${corpus}'\nZEL_FUZZ_CRASHERS='${crashers}'\n")
  elseif(ZEL_BUILD_TESTS)
    set(target ${name}_replay)
    add_executable(${target} ${ZF_SOURCES} ${ZEL_FUZZ_REPLAY_MAIN})
    add_test(NAME ${name}.replay COMMAND ${target} ${corpus} ${crashers})
    set_tests_properties(${name}.replay PROPERTIES LABELS unit TIMEOUT 300)
  else()
    return()
  endif()
  zel_warnings(${target})
  foreach(dep IN LISTS ZF_DEPS)
    target_link_libraries(${target} PRIVATE zel::${dep})
  endforeach()
  target_link_libraries(${target} PRIVATE ${ZF_LIBS})
endfunction()
