# Builds the two header probes with the tool's settings: the one that
# includes only public headers must build, the one that includes a header of
# the library's inside must fail on that header.
#   cmake -DBUILD_DIR=<build> -DCONFIG=<config> -P check_header_probes.cmake
function(build_probe iName oResult oOutput)
  set(config_arguments "")
  if(CONFIG)
    set(config_arguments --config ${CONFIG})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${iName} ${config_arguments}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${oResult} ${result} PARENT_SCOPE)
  set(${oOutput} "${output}" PARENT_SCOPE)
endfunction()

build_probe(vorn_tool_public_header_probe public_result public_output)
if(NOT public_result EQUAL 0)
  message(FATAL_ERROR "a tool source with the public headers does not build:\n${public_output}")
endif()
build_probe(vorn_tool_internal_header_probe internal_result internal_output)
if(internal_result EQUAL 0)
  message(FATAL_ERROR "a tool source that includes VornCatalogue.h builds: the library's inside is visible")
endif()
if(NOT internal_output MATCHES "VornCatalogue\\.h")
  message(FATAL_ERROR "the internal probe failed, but not on its header:\n${internal_output}")
endif()
message(STATUS "the tool sees the public headers only")
