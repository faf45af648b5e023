# Fails when one of the binaries in FILES (";"-separated) needs GLib or libgsf:
# the library is a guest in its host's process and the tool must build where
# neither exists, so both read compound files with the project's own reader.
# With OBJDUMP the binaries are Windows ones, read for their imported DLLs:
# there the compiler's runtime (libgcc, libstdc++, winpthread), zlib and
# libgcrypt must be linked in as well, so the DLL and the tool stand alone on
# a host without them.
foreach(file IN LISTS FILES)
  if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
    set(entry_pattern "DLL Name: [^\n]*")
    set(refused "glib|gobject|gio-|gmodule|gsf|libgcc|libstdc|winpthread|zlib|libgcrypt|libgpg")
  else()
    execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
    set(entry_pattern "\\(NEEDED\\)[^\n]*")
    set(refused "glib|gobject|gio-|gmodule|gsf")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "reading the imports of ${file} failed")
  endif()
  string(REGEX MATCHALL "${entry_pattern}" needed "${dynamic}")
  if(NOT needed)
    message(FATAL_ERROR "no needed entries read from ${file}")
  endif()
  foreach(entry IN LISTS needed)
    if(entry MATCHES "${refused}")
      message(FATAL_ERROR "${file} needs ${entry}")
    endif()
  endforeach()
  message(STATUS "${file}: ${needed}")
endforeach()
