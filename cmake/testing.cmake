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

# Every test gets these. The Wine prefix is one per build folder, made before any Windows test runs.
set(AMBRELUX_TEST_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine")
if(WIN32)
  add_test(NAME wine_prefix COMMAND ${AMBRELUX_WINE_RUN} --init)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
    ENVIRONMENT "${AMBRELUX_TEST_ENVIRONMENT}")
endif()

# ambrelux_unit_test(NAME source... LIBRARIES lib...)
function(ambrelux_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ambrelux_options GTest::gtest_main ${arg_LIBRARIES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${AMBRELUX_TEST_ENVIRONMENT}")
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# ambrelux_script_test(NAME script.py ENVIRONMENT VAR=value...)
# The script gets the build's facts through the environment: AMBRELUX_PLATFORM (linux or
# windows), AMBRELUX_WINE_RUN, and whatever the caller adds (paths of built programs).
function(ambrelux_script_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ENVIRONMENT")
  if(WIN32)
    set(platform windows)
  else()
    set(platform linux)
  endif()
  add_test(NAME ${name} COMMAND ${AMBRELUX_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT
    "${AMBRELUX_TEST_ENVIRONMENT};PYTHONPATH=${PROJECT_SOURCE_DIR}/testing;AMBRELUX_PLATFORM=${platform};AMBRELUX_WINE_RUN=${AMBRELUX_WINE_RUN};AMBRELUX_BUILD_DIR=${CMAKE_BINARY_DIR};${arg_ENVIRONMENT}")
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

if(WIN32)
  ambrelux_script_test(wine_run testing/wine_run_test.py)
endif()
