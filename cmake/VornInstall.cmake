# Installs the library (shared, or static with BUILD_SHARED_LIBS=OFF) with its public headers, the CMake package
# (config file, version file and the exported VornExtractStreams::
# target) and the pkg-config file. Included from the library's directory, so
# relative paths name its sources; the package files' templates sit beside
# them, in VornExtractStreams.m/package.
include(CMakePackageConfigHelpers)

set(VORN_PACKAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/VornExtractStreams.m/package)
set(VORN_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(VORN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VornExtractStreams)

install(TARGETS VornExtractStreams EXPORT VornExtractStreamsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${VORN_PUBLIC_HEADERS}
  ${VORN_GENERATED_DIR}/VornExtractStreams_export.h
  ${VORN_GENERATED_DIR}/VornExtractStreamsVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VornExtractStreams)

install(EXPORT VornExtractStreamsTargets NAMESPACE VornExtractStreams:: DESTINATION ${VORN_CMAKE_PACKAGE_DIR})
configure_package_config_file(${VORN_PACKAGE_DIR}/VornExtractStreamsConfig.cmake.in
  ${VORN_GENERATED_DIR}/VornExtractStreamsConfig.cmake
  INSTALL_DESTINATION ${VORN_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${VORN_GENERATED_DIR}/VornExtractStreamsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${VORN_GENERATED_DIR}/VornExtractStreamsConfig.cmake
  ${VORN_GENERATED_DIR}/VornExtractStreamsConfigVersion.cmake
  DESTINATION ${VORN_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so an installed
# tree still works after it is moved or installed with --prefix elsewhere.
function(vorn_pc_dir iRelative oVariable)
  if(IS_ABSOLUTE "${iRelative}")
    set(${oVariable} "${iRelative}" PARENT_SCOPE)
  else()
    set(${oVariable} "\${prefix}/${iRelative}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VORN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VORN_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" VORN_PC_UP "${VORN_PC_UP}")
  set(VORN_PC_PREFIX "\${pcfiledir}/${VORN_PC_UP}")
endif()
vorn_pc_dir("${CMAKE_INSTALL_LIBDIR}" VORN_PC_LIBDIR)
vorn_pc_dir("${CMAKE_INSTALL_INCLUDEDIR}" VORN_PC_INCLUDEDIR)
# The shared library names its own dependencies; a static one leaves them
# to the host, and its users must not import names from a DLL.
set(VORN_PC_STATIC "")
if(VORN_LIBRARY_TYPE STREQUAL "STATIC")
  set(VORN_PC_REQUIRES "zlib")
  if(VORN_USE_LIBDEFLATE)
    string(PREPEND VORN_PC_REQUIRES "libdeflate ")
  endif()
  # A C host's link lacks the C++ runtime the library was built with.
  set(VORN_PC_LIBS_PRIVATE "-pthread")
  foreach(library IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT library IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES)
      string(APPEND VORN_PC_LIBS_PRIVATE " -l${library}")
    endif()
  endforeach()
  set(VORN_PC_STATIC " -DVORNEXTRACTSTREAMS_STATIC_DEFINE -DZEL_STATIC_DEFINE\nRequires.private: ${VORN_PC_REQUIRES}\nLibs.private: ${VORN_PC_LIBS_PRIVATE}")
endif()
configure_file(${VORN_PACKAGE_DIR}/VornExtractStreams.pc.in ${VORN_GENERATED_DIR}/VornExtractStreams.pc @ONLY)
install(FILES ${VORN_GENERATED_DIR}/VornExtractStreams.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The loader finds a library newly put into /usr/lib or /usr/local/lib only
# after its cache is refreshed; an install by root straight into the system
# refreshes it. Staged installs (DESTDIR, as packagers make them) and other
# prefixes are left to their owner.
if(UNIX AND NOT APPLE)
  install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "" AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
      execute_process(COMMAND id -u OUTPUT_VARIABLE vorn_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
      find_program(vorn_ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
      if(vorn_uid STREQUAL "0" AND vorn_ldconfig)
        message(STATUS "Refreshing the loader's cache: ${vorn_ldconfig}")
        execute_process(COMMAND ${vorn_ldconfig})
      endif()
    endif()
  ]])
endif()
