# corvane_layer(<name> PATHS <path>... [BELOW <layer>...] [SEES <layer>...])
#
# Makes the object library layer_<name>. PATHS are its folders or single
# headers, relative to the source tree (src/<sub> is seen as corvane/<sub>,
# platform/... as corvane/platform/...). Its include tree,
# <build>/layers/<name>/corvane/..., links only these paths and those of the
# layers below it (BELOW, and what they stand on), and the layer links the
# layers below it for their dependencies (Qt modules, system libraries).
# SEES adds a layer's headers without linking it: a layer of the core
# library that names types of the Gui part's headers but must not call it.
set(CORVANE_LAYERS "" CACHE INTERNAL "")
function(corvane_layer name)
  cmake_parse_arguments(L "" "" "PATHS;BELOW;SEES" ${ARGN})
  add_library(layer_${name} OBJECT)
  set(paths ${L_PATHS})
  foreach(below ${L_BELOW} ${L_SEES})
    if(NOT TARGET layer_${below})
      message(FATAL_ERROR "layer ${name}: layer ${below} below it is not defined yet")
    endif()
    get_target_property(below_paths layer_${below} CORVANE_LAYER_PATHS)
    list(APPEND paths ${below_paths})
  endforeach()
  foreach(below ${L_BELOW})
    target_link_libraries(layer_${name} PUBLIC layer_${below})
  endforeach()
  list(REMOVE_DUPLICATES paths)
  set_target_properties(layer_${name} PROPERTIES CORVANE_LAYER_PATHS "${paths}")

  set(tree ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${tree})
  foreach(path ${paths})
    string(REGEX REPLACE "^src/" "" seen ${path})
    get_filename_component(parent ${tree}/corvane/${seen} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${tree}/corvane/${seen} SYMBOLIC)
  endforeach()
  target_include_directories(layer_${name} PRIVATE ${tree})
  # Headers of the core may name Qt Gui and Widgets types (class
  # declarations, inline accessors); only the Gui part links them.
  foreach(qt Gui Widgets PrintSupport)
    target_include_directories(layer_${name} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::${qt},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_options(layer_${name} PRIVATE -Wall -Wextra)
  # The objects go into a shared library.
  set_target_properties(layer_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(CORVANE_LAYERS ${CORVANE_LAYERS} ${name} CACHE INTERNAL "")
endfunction()
