# Runs the exporter into a fresh FOLDER (which it must create) and checks that every clip is
# there as a mono 16-bit 44.1 kHz WAV file of the clip's length: 44 header bytes + 2 a sample.
file(REMOVE_RECURSE ${FOLDER})
execute_process(COMMAND ${TOOL} ${FOLDER} RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "exit code ${code}: ${err}")
endif()

set(clips
  motor-langzaam.wav 132300
  motor-snel.wav 132300
  doppler-voorbij.wav 176400
  vuurwerk-plof.wav 39690
  bots-1.wav 19845
  bots-2.wav 19845
  bots-3.wav 19845
  crash.wav 136710
  countdown-pong.wav 15435
  countdown-go.wav 26460
  menu-ping.wav 7056
  motor-optrekken.wav 529200
  landing-licht.wav 24255
  landing-zwaar.wav 39690
  landing-zacht-middel-hard.wav 201758
  bounce-zacht-middel-hard.wav 304290)
# "RIFF", then after the size "WAVE", "fmt ", 16, PCM, 1 channel, 44100, 88200, 2, 16 bits.
set(format_hex "57415645666d7420100000000100010044ac0000885801000200100064617461")
list(LENGTH clips count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET clips ${i} name)
  list(GET clips ${j} samples)
  set(path ${FOLDER}/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${name} was not written")
  endif()
  file(SIZE ${path} size)
  math(EXPR expected "44 + 2 * ${samples}")
  if(NOT size EQUAL expected)
    message(FATAL_ERROR "${name} has ${size} bytes, expected ${expected}")
  endif()
  file(READ ${path} header HEX LIMIT 44)
  string(SUBSTRING "${header}" 16 64 format)
  if(NOT format STREQUAL format_hex)
    message(FATAL_ERROR "${name} has the header ${header}")
  endif()
endforeach()
file(GLOB written ${FOLDER}/*)
list(LENGTH written written_count)
if(NOT written_count EQUAL 16)
  message(FATAL_ERROR "${written_count} files written, expected 16")
endif()
