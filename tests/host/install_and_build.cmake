# Installs the library into a scratch prefix, builds a host against what was
# installed, and runs it.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -DVORN_PREFIX=${WORK}/prefix
  -DCMAKE_CXX_FLAGS=${HOST_FLAGS} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the host failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the host against the installed library failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZELTemp=${WORK}/temp ${WORK}/build/installed_host RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the host failed")
endif()
