# cmake -P cmake/ownsecret.cmake [-DALLOW_DEFAULT=1]: succeeds when the
# environment gives a salt and a suffix of their own (TESSAVO_SALT,
# TESSAVO_SUFFIX) of the right form, or, with ALLOW_DEFAULT, neither of them.
# Otherwise it fails with one line that names the one fault. Prints neither
# value.
include(${CMAKE_CURRENT_LIST_DIR}/secretform.cmake)
# The fault on one line of its own ("KIND: what"), unwrapped, then the end.
macro(fault kind text)
  message(NOTICE "tessavo-secret: ${kind}: ${text}")
  message(FATAL_ERROR "${text}")
endmacro()
if(NOT DEFINED ENV{TESSAVO_SALT} AND NOT DEFINED ENV{TESSAVO_SUFFIX})
  if(NOT ALLOW_DEFAULT)
    fault(default "TESSAVO_SALT and TESSAVO_SUFFIX are unset")
  endif()
  return()
endif()
if(NOT DEFINED ENV{TESSAVO_SALT})
  fault(half "TESSAVO_SALT is unset while TESSAVO_SUFFIX is set: give both or neither")
endif()
if(NOT DEFINED ENV{TESSAVO_SUFFIX})
  fault(half "TESSAVO_SUFFIX is unset while TESSAVO_SALT is set: give both or neither")
endif()
tessavo_secret_form_fault("$ENV{TESSAVO_SALT}" "$ENV{TESSAVO_SUFFIX}" form_fault)
if(form_fault)
  fault(form "${form_fault}")
endif()
if("$ENV{TESSAVO_SALT}" STREQUAL TESSAVO_DEFAULT_SALT AND NOT ALLOW_DEFAULT)
  fault(default "TESSAVO_SALT is the repository's default")
endif()
