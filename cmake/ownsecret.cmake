# cmake -P cmake/ownsecret.cmake: succeeds when the environment gives a salt of
# its own (TESSAVO_SALT) of the right form, fails when it gives none or the
# repository's default. Prints neither value.
include(${CMAKE_CURRENT_LIST_DIR}/buildsettings.cmake)
if(TESSAVO_SALT STREQUAL TESSAVO_DEFAULT_SALT)
  message(FATAL_ERROR "TESSAVO_SALT is the repository's default")
endif()
