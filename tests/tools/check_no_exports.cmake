cmake_minimum_required(VERSION 3.25)
# Fails when a Windows program has an export table: a program that links the
# library statically must not hand its symbols out as its own.
#   -DPROGRAM=... -DOBJDUMP=...
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(FIND "${table}" "[Ordinal/Name Pointer] Table" start)
if(NOT start EQUAL -1)
  string(SUBSTRING "${table}" ${start} 2000 names)
  message(FATAL_ERROR "${PROGRAM} exports symbols:\n${names}")
endif()
