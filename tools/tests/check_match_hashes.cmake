# Runs zarvo-match-hash (TOOL) and checks its lines against the pinned hashes in PINNED.
execute_process(COMMAND ${TOOL} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "zarvo-match-hash failed with ${code}:\n${err}")
endif()
file(STRINGS ${PINNED} lines REGEX "^[^#]")
list(JOIN lines "\n" expected)
string(STRIP "${out}" played)
if(NOT played STREQUAL expected)
  message(FATAL_ERROR "the matches no longer play to the pinned hashes.\n"
                      "pinned:\n${expected}\nplayed:\n${played}\n"
                      "If the simulation changed on purpose, renew them with "
                      "scripts/determinism.sh --renew, which checks every build first.")
endif()
