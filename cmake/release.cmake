# What a release holds: the programs and the tool's modules side by side at the root of the
# install folder, as the installation layout has them; on Windows each with its version
# resource, and each program with its application manifest. The version resource's Comments
# is the target's property AMBRELUX_COMMENTS, when it has one. Each file's link map,
# link-maps/FILE.map in the build folder, tells the release what the file holds of others' code.

# ambrelux_release(TARGET DESCRIPTION text)
function(ambrelux_release target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  if(NOT WIN32)
    return()
  endif()
  set(name ${target})
  set(description "${arg_DESCRIPTION}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_name ${target}.exe)
    set(file_type VFT_APP)
    # 1 and 24: the resource that the loader takes a program's manifest from.
    set(manifest_file ${PROJECT_SOURCE_DIR}/cmake/program.manifest)
    set(manifest "1 24 \"${manifest_file}\"")
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest_file})
  else()
    set(file_name ${target}.dll)
    set(file_type VFT_DLL)
    set(manifest "")
  endif()
  set(comments "$<TARGET_PROPERTY:${target},AMBRELUX_COMMENTS>")
  set(comments "$<$<BOOL:${comments}>:VALUE \"Comments\", \"${comments}\">")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
  target_link_options(${target} PRIVATE
    "LINKER:-Map=${PROJECT_BINARY_DIR}/link-maps/${file_name}.map")
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/link-maps)
endfunction()
