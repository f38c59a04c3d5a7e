# corvane_layer(<name> PATHS <path>... [BELOW <layer>...])
#
# Makes the object library corvane_<name>. PATHS are its folders or single
# headers, relative to the source tree (src/<sub> is seen as corvane/<sub>,
# platform/... as corvane/platform/...). Its include tree,
# <build>/layers/<name>/corvane/..., links only these paths and those of the
# layers below it (BELOW, and what they stand on), and the layer links the
# layers below it for their dependencies (Qt modules, system libraries).
set(CORVANE_LAYERS "" CACHE INTERNAL "")
function(corvane_layer name)
  cmake_parse_arguments(L "" "" "PATHS;BELOW" ${ARGN})
  add_library(corvane_${name} OBJECT)
  set(paths ${L_PATHS})
  foreach(below ${L_BELOW})
    if(NOT TARGET corvane_${below})
      message(FATAL_ERROR "layer ${name}: layer ${below} below it is not defined yet")
    endif()
    get_target_property(below_paths corvane_${below} CORVANE_LAYER_PATHS)
    list(APPEND paths ${below_paths})
    target_link_libraries(corvane_${name} PUBLIC corvane_${below})
  endforeach()
  list(REMOVE_DUPLICATES paths)
  set_target_properties(corvane_${name} PROPERTIES CORVANE_LAYER_PATHS "${paths}")

  set(tree ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${tree})
  foreach(path ${paths})
    string(REGEX REPLACE "^src/" "" seen ${path})
    get_filename_component(parent ${tree}/corvane/${seen} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${tree}/corvane/${seen} SYMBOLIC)
  endforeach()
  target_include_directories(corvane_${name} PRIVATE ${tree})
  target_compile_options(corvane_${name} PRIVATE -Wall -Wextra)
  # The objects go into a shared library.
  set_target_properties(corvane_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(CORVANE_LAYERS ${CORVANE_LAYERS} ${name} CACHE INTERNAL "")
endfunction()
