# What tests need to run programs built outside this build against its
# library: the system's Python, and under the sanitizers the runtimes that a
# program built without them must preload to load the library.
find_program(VORN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(VORN_SANITIZER_PRELOAD "")
if(VORN_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VORN_SANITIZER_PRELOAD "LD_PRELOAD=${asan}:${ubsan}")
endif()
