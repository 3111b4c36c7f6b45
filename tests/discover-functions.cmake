# Writes a CTest file with one test per test function of a Qt Test program,
# each run by RUNNER (in a private network namespace of its own), so that the
# slow aravis cases run side by side. Called after the program is built.
#   -DPROGRAM= -DNAME= -DRUNNER= -DOUT= -DENVIRONMENT=
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${PROGRAM} -functions OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -functions failed: ${rc}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(fn ${CMAKE_MATCH_1})
    string(APPEND content "add_test(${NAME}.${fn} [==[${RUNNER}]==] [==[${PROGRAM}]==] ${fn})\n")
    string(APPEND content "set_tests_properties(${NAME}.${fn} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  endif()
endforeach()
file(WRITE ${OUT} "${content}")
