# Builds and runs one of the README's "Use it from a program" examples the
# way a host would, taking the sources straight from the README so that what
# it shows is what works.
#   MODE      find-package | pkg-config | add-subdirectory | python | static
#             (static: the library built with BUILD_SHARED_LIBS=OFF and
#             installed, the example linked through pkg-config --static and
#             through find_package)
#   SOURCE_DIR BUILD_DIR WORK INPUT PYTHON PRELOAD (sanitizer runtimes for
#   programs built without them; empty otherwise)
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(src ${WORK}/src)
set(prefix ${WORK}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${src} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
  endif()
endfunction()

# Each block that follows a "<!-- file: NAME -->" line becomes src/NAME; the
# block after "<!-- KIND: NAME -->" is kept as README_<KIND>_<NAME>. The text
# is walked by position: code holds semicolons, which CMake lists would split.
file(READ ${SOURCE_DIR}/README.md rest)
while(TRUE)
  string(FIND "${rest}" "<!-- " start)
  if(start EQUAL -1)
    break()
  endif()
  math(EXPR start "${start} + 5")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" " -->\n```" end)
  if(end EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${rest}" 0 ${end} marker)
  math(EXPR end "${end} + 5")
  string(SUBSTRING "${rest}" ${end} -1 rest)
  string(FIND "${rest}" "\n" line_end)
  math(EXPR line_end "${line_end} + 1")
  string(SUBSTRING "${rest}" ${line_end} -1 rest)
  string(FIND "${rest}" "```" close)
  string(SUBSTRING "${rest}" 0 ${close} body)
  if(marker MATCHES "^file: ([A-Za-z0-9_.-]+)$")
    file(WRITE ${src}/${CMAKE_MATCH_1} "${body}")
  elseif(marker MATCHES "^([a-z]+): ([A-Za-z0-9_.-]+)$")
    set(README_${CMAKE_MATCH_1}_${CMAKE_MATCH_2} "${body}")
  endif()
endwhile()
if(NOT EXISTS ${src}/list_bodies.c OR NOT DEFINED README_output_list_bodies)
  message(FATAL_ERROR "the README's examples were not found")
endif()

if(MODE STREQUAL "static")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/static-build -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
      -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_TOOLS=OFF -DVORN_BUILD_EXAMPLES=OFF -DVORN_INSTALL=ON)
  run(${CMAKE_COMMAND} --build ${WORK}/static-build -j 8)
  run(${CMAKE_COMMAND} --install ${WORK}/static-build --prefix ${prefix})
elseif(NOT MODE STREQUAL "add-subdirectory")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
set(environment ZELTemp=${WORK} LD_LIBRARY_PATH=${prefix}/lib ${PRELOAD})
if(MODE STREQUAL "find-package")
  run(${CMAKE_COMMAND} -S ${src} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${WORK}/build)
  set(program ${WORK}/build/list_bodies)
elseif(MODE STREQUAL "pkg-config")
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig sh -c "${README_command_pkg-config}")
  set(program ${src}/list_bodies)
elseif(MODE STREQUAL "static")
  if(EXISTS ${prefix}/lib/libVornExtractStreams.so OR NOT EXISTS ${prefix}/lib/libVornExtractStreams.a)
    message(FATAL_ERROR "BUILD_SHARED_LIBS=OFF did not install the static library alone")
  endif()
  string(REPLACE "pkg-config --cflags" "pkg-config --static --cflags" command "${README_command_pkg-config}")
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig sh -c "${command}")
  run(${CMAKE_COMMAND} -E env ZELTemp=${WORK} ${src}/list_bodies ${INPUT})
  # The library is C++: a host project linking it statically enables CXX.
  file(READ ${src}/CMakeLists.txt project)
  string(REPLACE "LANGUAGES C)" "LANGUAGES C CXX)" project "${project}")
  file(WRITE ${src}/CMakeLists.txt "${project}")
  run(${CMAKE_COMMAND} -S ${src} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${WORK}/build)
  set(program ${WORK}/build/list_bodies)
elseif(MODE STREQUAL "add-subdirectory")
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/add-subdirectory -B ${WORK}/build -DCMAKE_BUILD_TYPE=Release
      -DVORN_SOURCE_DIR=${SOURCE_DIR} -DEXAMPLE_DIR=${src})
  run(${CMAKE_COMMAND} --build ${WORK}/build -j 8)
  set(program ${WORK}/build/list_bodies)
elseif(MODE STREQUAL "python")
  # Installed as pip would, from a copy, so that the module cannot find the
  # checkout's build and must use the installed library.
  file(COPY ${SOURCE_DIR}/python/ DESTINATION ${WORK}/package)
  run(${PYTHON} -m pip install --quiet --no-build-isolation --no-deps --no-index --target ${WORK}/site
      ${WORK}/package)
  set(program ${PYTHON} ${src}/list_bodies.py)
  list(APPEND environment PYTHONPATH=${WORK}/site --unset=VORNEXTRACT_LIBRARY)
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${program} ${INPUT}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL README_output_list_bodies)
  message(FATAL_ERROR "${MODE}: exit ${result}\n${errors}\nprinted:\n${output}\nthe README shows:\n"
          "${README_output_list_bodies}")
endif()
