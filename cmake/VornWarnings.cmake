# The project's own warning set, put on every target the project defines
# (library, tool, tests, benchmarks, fuzz targets, example hosts) and on none
# of the third-party code it builds (GoogleTest's sources in a Windows build).
#
# A warning is an error only where VORN_WARNINGS_AS_ERRORS is on: the CI
# presets turn it on, so a new warning stops the change that brings it; users
# and packagers keep it off, so a newer compiler's new warnings cannot break
# their build.
option(VORN_WARNINGS_AS_ERRORS "Treat the project's compiler warnings as errors (the CI presets)" OFF)

if(MSVC)
  set(VORN_WARNING_OPTIONS /W4)
  set(VORN_WARNINGS_AS_ERRORS_OPTION /WX)
else()
  set(VORN_WARNING_OPTIONS
    -Wall -Wextra -Wpedantic
    -Wshadow
    -Wconversion -Wsign-conversion
    -Wcast-qual
    -Wformat=2
    -Wdouble-promotion
    -Wundef
    -Wmissing-declarations
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    # The C host is held to C90, and the public header's 64-bit sizes are
    # long long, which C90 compilers take as an extension.
    $<$<COMPILE_LANGUAGE:C>:-Wno-long-long>)
  set(VORN_WARNINGS_AS_ERRORS_OPTION -Werror)
endif()

# Every target defined in a folder of the project, its subfolders included.
# Called once at the end of the top-level CMakeLists, when they all exist, so
# a target added anywhere later gets the set without naming it.
function(vorn_collect_targets iDirectory oTargets)
  get_property(targets DIRECTORY ${iDirectory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${iDirectory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vorn_collect_targets(${subdirectory} nested)
    list(APPEND targets ${nested})
  endforeach()
  set(${oTargets} ${targets} PARENT_SCOPE)
endfunction()

function(vorn_apply_warnings)
  vorn_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" NORMALIZE ours)
    if(NOT ours OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE ${VORN_WARNING_OPTIONS})
    if(VORN_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE ${VORN_WARNINGS_AS_ERRORS_OPTION})
    endif()
  endforeach()
endfunction()
