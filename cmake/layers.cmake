# apiserver_layer(<name> FOLDERS <folder>... [BELOW <layer>...])
#
# Makes the static library apiserver_<name> of every .cpp under the folders
# (relative to cmd/), linked to the layers below it. Its include root,
# <build>/layers/<name>, holds a link to each of its folders and to each folder
# of the layers below, so "#include "http/context.h"" in a lower layer
# finds nothing and fails to compile. An object library compiles every header
# of the layer once against that root, so a header no source of its own layer
# includes is held to the same rule.
function(apiserver_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "FOLDERS;BELOW")
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  set(visible ${L_FOLDERS})
  foreach(below IN LISTS L_BELOW)
    get_property(theirs GLOBAL PROPERTY APISERVER_LAYER_FOLDERS_${below})
    list(APPEND visible ${theirs})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY APISERVER_LAYER_FOLDERS_${name} ${visible})

  file(REMOVE_RECURSE ${root})
  foreach(folder IN LISTS visible)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/cmd/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()

  set(sources)
  set(headers)
  foreach(folder IN LISTS L_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmd/${folder}/*.cpp)
    list(APPEND sources ${found})
    file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR}/cmd CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmd/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()

  add_library(apiserver_${name} STATIC ${sources})
  target_include_directories(apiserver_${name} PUBLIC ${root})
  foreach(below IN LISTS L_BELOW)
    target_link_libraries(apiserver_${name} PUBLIC apiserver_${below})
  endforeach()

  set(all ${CMAKE_BINARY_DIR}/layers/${name}_headers.cpp)
  set(text "// Generated: every header of the layer ${name}, against its include root.\n")
  foreach(h IN LISTS headers)
    string(APPEND text "#include \"${h}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${all} CONTENT "${text}")
  add_library(apiserver_${name}_headers OBJECT ${all})
  target_link_libraries(apiserver_${name}_headers PRIVATE apiserver_${name})
endfunction()
