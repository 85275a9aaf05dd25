# Test support shared by launcher/ and tool/.
#
# Unit tests are GoogleTest programs; on Windows they are built from Debian's GoogleTest
# sources with the cross compiler and run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# Black-box tests are Python scripts run by Debian's python3 against the built programs.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

set(AMBRELUX_PYTHON /usr/bin/python3 CACHE FILEPATH "Python for the black-box tests (Debian's, with its packages)")
set(AMBRELUX_WINE_RUN ${PROJECT_SOURCE_DIR}/testing/wine-run)
if(WIN32)
  set(AMBRELUX_TEST_PLATFORM windows)
else()
  set(AMBRELUX_TEST_PLATFORM linux)
endif()

# Every test gets these. The Wine prefix is one per build folder, made before any Windows test
# runs, and its wineserver runs until they have ended (testing/wine-run says why).
set(AMBRELUX_TEST_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine"
  "AMBRELUX_PLATFORM=${AMBRELUX_TEST_PLATFORM}" "AMBRELUX_WINE_RUN=${AMBRELUX_WINE_RUN}")

# The Windows tests' Wine: the machine's, Debian 12's Wine 8, or Debian 13's Wine 10 from a root
# that testing/wine10-root makes once under the cache (a minute or two) and testing/wine-run lays
# over the machine's /usr for Wine alone.
option(AMBRELUX_WINE10 "Run the Windows tests under Debian 13's Wine 10 (testing/wine10-root)" OFF)
if(WIN32 AND AMBRELUX_WINE10)
  set(wine10_root_env ${CMAKE_COMMAND} -E env)
  if(AMBRELUX_CACHE)
    list(APPEND wine10_root_env AMBRELUX_CACHE=${AMBRELUX_CACHE})
  endif()
  execute_process(COMMAND ${wine10_root_env} bash ${PROJECT_SOURCE_DIR}/testing/wine10-root
    OUTPUT_VARIABLE wine10_root OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE wine10_status)
  if(NOT wine10_status EQUAL 0)
    message(FATAL_ERROR "testing/wine10-root failed")
  endif()
  file(STRINGS ${wine10_root}/packages.txt wine10_version REGEX "^wine64 ")
  message(STATUS "Windows tests under ${wine10_version}, from ${wine10_root}")
  list(APPEND AMBRELUX_TEST_ENVIRONMENT "AMBRELUX_WINE_ROOT=${wine10_root}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/testing/wine10-root)
endif()
if(WIN32)
  add_test(NAME wine_prefix COMMAND ${AMBRELUX_WINE_RUN} --serve)
  add_test(NAME wine_prefix_end COMMAND ${AMBRELUX_WINE_RUN} --end)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine)
  set_tests_properties(wine_prefix wine_prefix_end PROPERTIES TIMEOUT 300
    ENVIRONMENT "${AMBRELUX_TEST_ENVIRONMENT}")
endif()

# The launcher's guard and lock see every process there is. A test of them that is added with
# OWN_PROCESS_LIST runs with a process list of its own, while the stand-in Ambrelux.exe runs
# outside (testing/own-process-list).
set(AMBRELUX_OWN_PROCESS_LIST ${AMBRELUX_PYTHON} -B ${PROJECT_SOURCE_DIR}/testing/own-process-list
  $<TARGET_FILE:ambrelux_fixture>)

# ambrelux_fuzz_target(NAME source... LIBRARIES lib...): a libFuzzer target in the sanitizer
# build (clang); elsewhere a program that runs the target on the files it is given.
function(ambrelux_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND AMBRELUX_SANITIZE)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/fuzz_replay.cc)
  endif()
endfunction()

# ambrelux_unit_test(NAME source... [OWN_PROCESS_LIST] LIBRARIES lib...)
function(ambrelux_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_PROCESS_LIST" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ambrelux_options GTest::gtest_main ${arg_LIBRARIES})
  if(arg_OWN_PROCESS_LIST)
    # The cross-compiling emulator runs a target only when it is the test's command itself.
    set(command $<TARGET_FILE:${name}>)
    if(WIN32)
      list(PREPEND command ${AMBRELUX_WINE_RUN})
    endif()
    add_test(NAME ${name} COMMAND ${AMBRELUX_OWN_PROCESS_LIST} ${command})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${AMBRELUX_TEST_ENVIRONMENT}")
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# ambrelux_script_test(NAME script.py [OWN_PROCESS_LIST] ENVIRONMENT VAR=value...)
# The script gets the build's facts through the environment: AMBRELUX_PLATFORM (linux or
# windows), AMBRELUX_WINE_RUN, and whatever the caller adds (paths of built programs).
function(ambrelux_script_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "OWN_PROCESS_LIST" "TIMEOUT" "ENVIRONMENT")
  set(command ${AMBRELUX_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  if(arg_OWN_PROCESS_LIST)
    add_test(NAME ${name} COMMAND ${AMBRELUX_OWN_PROCESS_LIST} ${command})
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT
    "${AMBRELUX_TEST_ENVIRONMENT};PYTHONPATH=${PROJECT_SOURCE_DIR}/testing;AMBRELUX_BUILD_DIR=${CMAKE_BINARY_DIR};${arg_ENVIRONMENT}")
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

if(WIN32)
  ambrelux_script_test(wine_run testing/wine_run_test.py)
endif()
