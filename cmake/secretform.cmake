# The repository's salt and suffix, and the form a salt and suffix must have.
# Anyone who reads the repository knows these defaults: a package for users is
# built with values of one's own (scripts/package insists).
set(TESSAVO_DEFAULT_SALT "qmvtrelkaxobwpdhz")
set(TESSAVO_DEFAULT_SUFFIX "4817")

# Sets OUT to what is wrong with the form of SALT or SUFFIX, or to "".
function(tessavo_secret_form_fault salt suffix out)
  string(LENGTH "${salt}" salt_length)
  string(LENGTH "${suffix}" suffix_length)
  if(NOT salt_length EQUAL 17 OR NOT salt MATCHES "^[a-z]+$")
    set(${out} "TESSAVO_SALT must be exactly 17 lower-case ASCII letters (a-z)" PARENT_SCOPE)
  elseif(NOT suffix_length EQUAL 4 OR NOT suffix MATCHES "^[0-9]+$")
    set(${out} "TESSAVO_SUFFIX must be exactly 4 decimal digits (0-9)" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
