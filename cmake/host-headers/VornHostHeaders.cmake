# Header-only packages of the build machine, offered to a cross build. Their
# own package files name /usr/include, and putting that directory on a mingw
# compile line mixes the build machine's C library headers with mingw's. So
# only the package's own header folder is linked into the build tree, and an
# imported target points there.
function(vorn_host_header_package iTarget iFolder)
  set(staged ${CMAKE_BINARY_DIR}/host-headers)
  if(NOT EXISTS ${staged}/${iFolder})
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK /usr/include/${iFolder} ${staged}/${iFolder} SYMBOLIC)
  endif()
  if(NOT TARGET ${iTarget})
    add_library(${iTarget} INTERFACE IMPORTED)
    set_target_properties(${iTarget} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
  endif()
endfunction()
