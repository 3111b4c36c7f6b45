# The salt and suffix reach the programs only masked: XOR with a mask made at
# configure time, the masked bytes and the mask in two generated sources (and
# two sections), so neither the program's bytes nor its debug information hold
# the plain text. Nothing here prints them.
function(tessavo_generate_secret out_dir out_sources)
  if(NOT TESSAVO_SECRET_MASK)
    # Reproducible package builds set SOURCE_DATE_EPOCH: the same mask each time.
    set(seed "")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      set(seed RANDOM_SEED $ENV{SOURCE_DATE_EPOCH})
    endif()
    string(RANDOM LENGTH 42 ALPHABET 0123456789abcdef ${seed} mask)
    set(TESSAVO_SECRET_MASK ${mask} CACHE INTERNAL "mask of the built-in salt and suffix")
  endif()

  string(HEX "${TESSAVO_SALT}${TESSAVO_SUFFIX}" plain)
  set(masked_bytes "")
  set(mask_bytes "")
  foreach(i RANGE 0 40 2)
    string(SUBSTRING "${plain}" ${i} 2 p)
    string(SUBSTRING "${TESSAVO_SECRET_MASK}" ${i} 2 m)
    if(m STREQUAL "00")
      set(m "a5") # a zero mask byte would leave that byte plain
    endif()
    math(EXPR x "0x${p} ^ 0x${m}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND masked_bytes "${x}, ")
    string(APPEND mask_bytes "0x${m}, ")
  endforeach()

  set(TESSAVO_MASKED_SECRET_BYTES "${masked_bytes}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/maskedsecret.cpp.in ${out_dir}/maskedsecret.cpp @ONLY)
  set(TESSAVO_SECRET_MASK_BYTES "${mask_bytes}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/secretmask.cpp.in ${out_dir}/secretmask.cpp @ONLY)
  set(${out_sources} ${out_dir}/maskedsecret.cpp ${out_dir}/secretmask.cpp PARENT_SCOPE)
endfunction()
