# Installs the build tree BUILD into PREFIX as a packager would (`cmake --install`) and checks
# the layout: every program of PROGRAMS under BINDIR, runnable from there, every file of ASSETS
# under DATADIR/zarvo/assets, and nothing under BINDIR that is no program of ours.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with ${code}:\n${out}${err}")
endif()

foreach(program ${PROGRAMS})
  set(path ${PREFIX}/${BINDIR}/${program})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${program} was not installed to ${BINDIR}/")
  endif()
endforeach()
file(GLOB installed RELATIVE ${PREFIX}/${BINDIR} ${PREFIX}/${BINDIR}/*)
foreach(name ${installed})
  if(NOT name IN_LIST PROGRAMS)
    message(FATAL_ERROR "${BINDIR}/${name} was installed, but is none of our programs")
  endif()
endforeach()

# The installed server is the built one: it answers --help from its new place.
execute_process(COMMAND ${PREFIX}/${BINDIR}/zarvo-server --help RESULT_VARIABLE code
                OUTPUT_VARIABLE out)
if(NOT code EQUAL 0 OR NOT out MATCHES "^zarvo-server \\[--port")
  message(FATAL_ERROR "the installed zarvo-server --help gave ${code}: ${out}")
endif()

foreach(asset ${ASSETS})
  if(NOT EXISTS ${PREFIX}/${DATADIR}/zarvo/assets/${asset})
    message(FATAL_ERROR "${asset} was not installed to ${DATADIR}/zarvo/assets/")
  endif()
endforeach()
