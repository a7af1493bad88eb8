# One static library per layer of src/, bottom to top:
#
#   text -> json -> platform -> records -> storage -> commands -> shell
#
# Code includes headers as "layer/file.hpp". A layer's include root is a folder of its own in the
# build tree holding one link, <layer> -> src/<layer>, so a layer sees its own headers and those
# of the layers it names in USES (linked PRIVATE: what a layer uses is not handed on to the layers
# above), and no other: an include that goes up a layer, or to a layer below that is not named,
# fails to build with "No such file or directory". tests.cmake checks that it does.
#
#   morvathdeck_layer(NAME SOURCES files... [USES lower layers...] [LINKS libraries...]
#                     [GENERATED_ROOT folder])
#
# GENERATED_ROOT is a second include root for headers the build writes (it holds NAME/...).
function(morvathdeck_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GENERATED_ROOT" "SOURCES;USES;LINKS")
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  add_library(mvd_${name} STATIC ${arg_SOURCES})
  target_include_directories(mvd_${name} PUBLIC ${root} ${arg_GENERATED_ROOT})
  foreach(used IN LISTS arg_USES)
    target_link_libraries(mvd_${name} PRIVATE mvd_${used})
  endforeach()
  target_link_libraries(mvd_${name} PRIVATE ${arg_LINKS})
  set_property(GLOBAL APPEND PROPERTY MORVATHDECK_LAYERS ${name})
endfunction()
