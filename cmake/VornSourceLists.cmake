# Source lists are written out in the CMakeLists files, so that a build reads
# the same sources on every machine and a review shows what each target is
# made of. A file left out of a list would be silently left out of the build
# (a test never run, an object never linked), so configuring fails instead.
#
#   vorn_require_listed(<list variable> <glob expression>...)
function(vorn_require_listed iListVariable)
  file(GLOB_RECURSE found ${ARGN})
  foreach(file IN LISTS found)
    if(NOT file IN_LIST ${iListVariable})
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} is in no source list: add it to ${iListVariable} (${CMAKE_CURRENT_LIST_FILE})")
    endif()
  endforeach()
endfunction()
