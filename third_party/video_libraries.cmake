# The video module's libraries at configure time: the recipe `video-libraries` beside this file
# builds them once per target into a prefix under the user's cache (the first configure takes a
# few minutes; later ones, in any build folder, find them there), and find_package takes
# OpenCV's targets from that prefix only. One Linux prefix serves every Linux preset: the
# libraries are built with Debian's gcc, whose C++ library clang uses too.
#
# AMBRELUX_CACHE (a cache variable or the environment's) sets the folder of the prefixes.

set(AMBRELUX_CACHE "$ENV{AMBRELUX_CACHE}" CACHE PATH
  "Folder of the built video libraries (empty: \${XDG_CACHE_HOME:-~/.cache}/ambrelux)")

set(video_libraries_recipe ${CMAKE_CURRENT_LIST_DIR}/video-libraries)
if(WIN32)
  set(video_libraries_target windows)
else()
  set(video_libraries_target linux)
endif()
set(video_libraries_env ${CMAKE_COMMAND} -E env)
if(AMBRELUX_CACHE)
  list(APPEND video_libraries_env AMBRELUX_CACHE=${AMBRELUX_CACHE})
endif()

# The prefix is named by a hash of the recipe and of what it builds with: asked anew at each
# configure, so that a change of either builds a new one.
execute_process(
  COMMAND ${video_libraries_env} bash ${video_libraries_recipe} prefix ${video_libraries_target}
  OUTPUT_VARIABLE video_libraries_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE video_libraries_status)
if(NOT video_libraries_status EQUAL 0)
  message(FATAL_ERROR "${video_libraries_recipe} prefix ${video_libraries_target} failed")
endif()
if(NOT EXISTS ${video_libraries_prefix}/built)
  message(STATUS "Building the video libraries for ${video_libraries_target}: a few minutes, once")
  execute_process(
    COMMAND ${video_libraries_env} bash ${video_libraries_recipe} build ${video_libraries_target}
    OUTPUT_VARIABLE video_libraries_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE video_libraries_status)
  if(NOT video_libraries_status EQUAL 0)
    message(FATAL_ERROR "${video_libraries_recipe} build ${video_libraries_target} failed")
  endif()
endif()
file(READ ${video_libraries_prefix}/share/ambrelux/build-facts.json video_libraries_facts)
# video_libraries_fact(VARIABLE ARRAY MEMBER): MEMBER of each item of the facts' ARRAY
function(video_libraries_fact variable array member)
  string(JSON count LENGTH "${video_libraries_facts}" ${array})
  math(EXPR last "${count} - 1")
  set(values "")
  foreach(i RANGE ${last})
    string(JSON value GET "${video_libraries_facts}" ${array} ${i} ${member})
    list(APPEND values "${value}")
  endforeach()
  set(${variable} "${values}" PARENT_SCOPE)
endfunction()
video_libraries_fact(video_libraries_packages sources package)
video_libraries_fact(video_libraries_versions sources version)
set(video_libraries_sources "")
foreach(package version IN ZIP_LISTS video_libraries_packages video_libraries_versions)
  list(APPEND video_libraries_sources "${package} ${version}")
endforeach()
list(JOIN video_libraries_sources ", " video_libraries_sources)
message(STATUS "Video libraries: ${video_libraries_sources}, in ${video_libraries_prefix}")
# A change of the recipe's files (those that its hash takes, as the build facts name them
# from the top of the sources) configures again, and so asks for the prefix anew.
video_libraries_fact(video_libraries_files recipe file)
list(TRANSFORM video_libraries_files PREPEND "${PROJECT_SOURCE_DIR}/")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${video_libraries_files})

# The prefix, for scripts/release, its test and bench/, which read it from the build folder.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/video-libraries-prefix.txt CONTENT "${video_libraries_prefix}\n")

# A cached OpenCV_DIR would keep an earlier prefix.
unset(OpenCV_DIR CACHE)
find_package(OpenCV CONFIG REQUIRED PATHS ${video_libraries_prefix}/lib/cmake/opencv4
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
