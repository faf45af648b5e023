# The tool links the shared library as any host does: its dynamic section
# names libVornExtractStreams.so.1 among the libraries it needs.
#   cmake -DTOOL=<vorn-extract> -DREADELF=<readelf> -P check_tool_needs_library.cmake
execute_process(COMMAND ${READELF} -d ${TOOL} RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf -d ${TOOL} failed:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libVornExtractStreams\\.so\\.1\\]")
  message(FATAL_ERROR "vorn-extract does not need libVornExtractStreams.so.1:\n${dynamic}")
endif()
