# Every target finds headers as "<folder>/<file>.h" from the source tree. What
# keeps a layer to the layers below it is a marker: each layer's headers refuse
# to compile (#error, naming the rule) unless the target that includes them has
# the layer's marker, which a target gets only by linking that layer. A camera
# library's own headers need a marker only that library and the tests define,
# so that a program chooses its camera library at link time alone.
#   tessavo_layer(TARGET MARKER)
function(tessavo_layer target marker)
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} ${scope} ${marker})
endfunction()
