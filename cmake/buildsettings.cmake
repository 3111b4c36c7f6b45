# The digest's built-in salt and suffix. Their values are never printed here.
# A new build folder takes them from the environment where they are set there
# (scripts/package relies on it), so that they need not be on a command line.
# The repository's defaults: anyone who reads it knows them, so a package for
# users is built with values of one's own (scripts/package insists).
set(TESSAVO_DEFAULT_SALT "qmvtrelkaxobwpdhz")
set(TESSAVO_DEFAULT_SUFFIX "4817")
set(_tessavo_salt "${TESSAVO_DEFAULT_SALT}")
set(_tessavo_suffix "${TESSAVO_DEFAULT_SUFFIX}")
if(DEFINED ENV{TESSAVO_SALT})
  set(_tessavo_salt "$ENV{TESSAVO_SALT}")
endif()
if(DEFINED ENV{TESSAVO_SUFFIX})
  set(_tessavo_suffix "$ENV{TESSAVO_SUFFIX}")
endif()
set(TESSAVO_SALT "${_tessavo_salt}" CACHE STRING "Digest salt: 17 lower-case ASCII letters")
set(TESSAVO_SUFFIX "${_tessavo_suffix}" CACHE STRING "Digest suffix: 4 decimal digits")

string(LENGTH "${TESSAVO_SALT}" _salt_length)
if(NOT _salt_length EQUAL 17 OR NOT TESSAVO_SALT MATCHES "^[a-z]+$")
  message(FATAL_ERROR "TESSAVO_SALT must be exactly 17 lower-case ASCII letters (a-z)")
endif()
string(LENGTH "${TESSAVO_SUFFIX}" _suffix_length)
if(NOT _suffix_length EQUAL 4 OR NOT TESSAVO_SUFFIX MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TESSAVO_SUFFIX must be exactly 4 decimal digits (0-9)")
endif()
