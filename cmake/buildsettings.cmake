# The digest's built-in salt and suffix. Their values are never printed here.
# They come from the environment where they are set there, in a new build
# folder and in one configured before with other values (then it says so):
# a value set in the environment is never ignored.
include(${CMAKE_CURRENT_LIST_DIR}/secretform.cmake)
foreach(_setting SALT SUFFIX)
  set(_variable TESSAVO_${_setting})
  if(DEFINED ENV{${_variable}} AND DEFINED CACHE{${_variable}} AND NOT "$ENV{${_variable}}" STREQUAL "${${_variable}}")
    message(STATUS "${_variable} in the environment differs from this build folder's: taking the environment's")
    set(${_variable} "$ENV{${_variable}}" CACHE STRING "" FORCE)
  elseif(DEFINED ENV{${_variable}})
    set(_tessavo_value "$ENV{${_variable}}")
  else()
    set(_tessavo_value "${TESSAVO_DEFAULT_${_setting}}")
  endif()
  if(NOT DEFINED CACHE{${_variable}})
    set(${_variable} "${_tessavo_value}" CACHE STRING "")
  endif()
endforeach()
set_property(CACHE TESSAVO_SALT PROPERTY HELPSTRING "Digest salt: 17 lower-case ASCII letters")
set_property(CACHE TESSAVO_SUFFIX PROPERTY HELPSTRING "Digest suffix: 4 decimal digits")

tessavo_secret_form_fault("${TESSAVO_SALT}" "${TESSAVO_SUFFIX}" _fault)
if(_fault)
  message(FATAL_ERROR "${_fault}")
endif()
# For scripts/run and scripts/test, which say so: a build whose digests
# anyone can compute.
if(TESSAVO_SALT STREQUAL TESSAVO_DEFAULT_SALT)
  set(TESSAVO_DEFAULT_SALT_IN_USE ON CACHE INTERNAL "")
else()
  set(TESSAVO_DEFAULT_SALT_IN_USE OFF CACHE INTERNAL "")
endif()
