# The tool's JSON on the bundled samples, from the Windows build under Wine
# and from the Linux build, must be the same document. Both run in SOURCE_DIR
# on the same relative input paths, so no path field differs; only the line
# ends of the Windows console (CR LF) are made Linux's. The library's trace
# on standard error must be the same bytes, line ends included.
#   -DWINDOWS_TOOL=... -DEMULATOR=wine -DLINUX_TOOL=... -DSOURCE_DIR=... -DWORK=...
#   "-DSAMPLES=examples/bracket.qtxprt;examples/gearbox.qtxasm"
if(NOT EXISTS "${LINUX_TOOL}")
  message(FATAL_ERROR "no Linux build of the tool at '${LINUX_TOOL}' (build the release preset first)")
endif()
file(MAKE_DIRECTORY ${WORK})

function(run_tool name)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} exited with ${result}:\n${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  file(WRITE ${WORK}/${name}.json "${out}")
  set(${name} "${out}" PARENT_SCOPE)
endfunction()

foreach(mode extract list scan)
  set(flags --json)
  if(NOT mode STREQUAL "extract")
    list(APPEND flags --${mode})
  endif()
  set(ENV{ZELTemp} ${WORK}/linux-temp)
  run_tool(linux-${mode} ${LINUX_TOOL} ${flags} ${SAMPLES})
  unset(ENV{ZELTemp})  # the Windows tool takes the system's temporary directory
  run_tool(windows-${mode} ${EMULATOR} ${WINDOWS_TOOL} ${flags} ${SAMPLES})
  if(NOT linux-${mode} STREQUAL windows-${mode})
    execute_process(COMMAND diff -u ${WORK}/linux-${mode}.json ${WORK}/windows-${mode}.json OUTPUT_VARIABLE difference)
    message(FATAL_ERROR "--json ${flags} differs between Linux and Windows:\n${difference}")
  endif()
  message(STATUS "${mode}: the same JSON on both (${WORK}/linux-${mode}.json)")
endforeach()

# The outline (level 0) names no absolute path. One input, so that no two
# extractions' traces can interleave.
function(run_traced name)
  execute_process(COMMAND ${ARGN} -t 0 --json examples/gearbox.qtxasm WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_QUIET ERROR_FILE ${WORK}/${name}-trace.txt RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} exited with ${result} when traced")
  endif()
  file(READ ${WORK}/${name}-trace.txt bytes HEX)
  set(${name} "${bytes}" PARENT_SCOPE)
endfunction()
set(ENV{ZELTemp} ${WORK}/linux-temp)
run_traced(linux ${LINUX_TOOL})
unset(ENV{ZELTemp})
run_traced(windows ${EMULATOR} ${WINDOWS_TOOL})
if(NOT linux STREQUAL windows)
  execute_process(COMMAND cmp ${WORK}/linux-trace.txt ${WORK}/windows-trace.txt OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "the trace differs between Linux and Windows: ${difference}")
endif()
message(STATUS "trace: the same bytes on both (${WORK}/linux-trace.txt)")
