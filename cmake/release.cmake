# What a release holds: the programs and the tool's modules side by side at the root of the
# install folder, as the installation layout has them; on Windows each with its version
# resource, and each program with its application manifest.

# ambrelux_release(TARGET DESCRIPTION text)
function(ambrelux_release target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  if(NOT WIN32)
    return()
  endif()
  set(name ${target})
  set(description "${arg_DESCRIPTION}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_name ${target}.exe)
    set(file_type VFT_APP)
    # 1 and 24: the resource that the loader takes a program's manifest from.
    set(manifest "1 24 \"${PROJECT_SOURCE_DIR}/cmake/program.manifest\"")
  else()
    set(file_name ${target}.dll)
    set(file_type VFT_DLL)
    set(manifest "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/program.manifest)
endfunction()
