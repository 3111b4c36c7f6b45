# A zero byte in the mask would leave that byte of the salt in the clear: the
# configure step replaces it. Configures a scratch build with a mask of zero
# bytes but one and checks that the mask it writes has none.
#   cmake -DSOURCE=... -DBINARY=... -P mask-zero-byte.cmake
file(REMOVE_RECURSE ${BINARY})
# Zero bytes on both sides of one that is not (a mask of zeros alone reads
# as the number 0 to CMake, which then makes a mask of its own).
string(REPEAT "00" 10 zeros)
set(mask "${zeros}7f${zeros}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DBUILD_TESTING=OFF -DTESSAVO_WITH_ARAVIS=OFF
                        -DTESSAVO_SECRET_MASK=${mask}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed")
endif()
file(READ ${BINARY}/digest/generated/secretmask.cpp generated)
if(generated MATCHES "0x00[,}]")
  message(FATAL_ERROR "the mask holds a zero byte:\n${generated}")
endif()
string(REGEX MATCHALL "0x[0-9a-f][0-9a-f]" bytes "${generated}")
list(LENGTH bytes count)
if(NOT count EQUAL 21)
  message(FATAL_ERROR "the mask has ${count} bytes, not 21:\n${generated}")
endif()
message(STATUS "a mask of zero bytes became ${bytes}")
