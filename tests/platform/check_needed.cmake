# Fails when one of the binaries in FILES (";"-separated) needs GLib or libgsf:
# the library is a guest in its host's process and the tool must build where
# neither exists, so both read compound files with the project's own reader.
foreach(file IN LISTS FILES)
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${file}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
  if(NOT needed)
    message(FATAL_ERROR "no needed entries read from ${file}")
  endif()
  foreach(entry IN LISTS needed)
    if(entry MATCHES "glib|gobject|gio-|gmodule|gsf")
      message(FATAL_ERROR "${file} needs ${entry}")
    endif()
  endforeach()
  message(STATUS "${file}: ${needed}")
endforeach()
