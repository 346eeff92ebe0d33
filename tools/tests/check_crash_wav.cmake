# Checks that FILE is the client's crash recording format: exactly the 44-byte header of a
# 16-bit stereo PCM WAV at 24,000 Hz with 101,280 frames and nothing after the samples, and
# that it is not silence. With TOOL given, the file is first written by running it.
if(DEFINED TOOL)
  get_filename_component(folder ${FILE} DIRECTORY)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${TOOL} ${FILE} RESULT_VARIABLE code ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "exit code ${code}: ${err}")
  endif()
endif()
file(SIZE ${FILE} size)
if(NOT size EQUAL 405164)
  message(FATAL_ERROR "${FILE} has ${size} bytes, expected 405164")
endif()
file(READ ${FILE} header HEX LIMIT 44)
# RIFF 405156 WAVE "fmt " 16 PCM 2 channels 24000 96000 4 16 "data" 405120
set(expected "52494646a42e060057415645666d74201000000001000200c05d0000007701000400100064617461802e0600")
if(NOT header STREQUAL expected)
  message(FATAL_ERROR "${FILE} has the header\n${header}\nexpected\n${expected}")
endif()
# The impact comes first: the first 0.1 s must hold sound.
file(READ ${FILE} start HEX OFFSET 44 LIMIT 9600)
if(start MATCHES "^0*$")
  message(FATAL_ERROR "${FILE} starts with 0.1 s of silence")
endif()
