# Runs COMMAND (a list: program and arguments) and checks its exit code EXIT, and that its
# error stream matches MESSAGE and its output stream OUTPUT, where given.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL EXIT)
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED MESSAGE AND NOT err MATCHES "${MESSAGE}")
  message(FATAL_ERROR "error stream does not match '${MESSAGE}':\n${err}")
endif()
if(DEFINED OUTPUT AND NOT out MATCHES "${OUTPUT}")
  message(FATAL_ERROR "output stream does not match '${OUTPUT}':\n${out}")
endif()
