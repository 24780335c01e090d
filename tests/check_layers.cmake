# Checks that no file includes a header of a higher layer. Layers, lowest first:
#   0  src/base and the base headers of include/ombrel (all but ombrel.hpp)
#   1  the stages: src/input, src/colour, src/grid, src/verdict, src/history
#   2  src/library and include/ombrel/ombrel.hpp
#   3  the front ends: src/driver, src/scan; neither includes the other
#   4  python, which builds on src/scan's reading, records and worker pool
# Examples include the public headers only.
# Usage: cmake -DSOURCE_DIR=<project> -P check_layers.cmake
set(rank_base 0)
set(rank_input 1)
set(rank_colour 1)
set(rank_grid 1)
set(rank_verdict 1)
set(rank_history 1)
set(rank_library 2)
set(rank_driver 3)
set(rank_scan 3)
set(rank_python 4)

# The layer of a project path relative to SOURCE_DIR or to an include root ("grid/x.hpp",
# "ombrel/ombrel.hpp", "src/grid/x.cpp"); the folder it belongs to goes to `folder_var`.
function(layer_of path rank_var folder_var)
  string(REGEX REPLACE "^(src|include)/" "" path "${path}")
  if(path MATCHES "^ombrel/ombrel\\.hpp$")
    set(${rank_var} 2 PARENT_SCOPE)
    set(${folder_var} library PARENT_SCOPE)
    return()
  elseif(path MATCHES "^ombrel/")
    set(${rank_var} 0 PARENT_SCOPE)
    set(${folder_var} base PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${path}")
  if(NOT DEFINED rank_${folder})
    set(${rank_var} "" PARENT_SCOPE)
  else()
    set(${rank_var} ${rank_${folder}} PARENT_SCOPE)
  endif()
  set(${folder_var} ${folder} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/include/*.hpp
     ${SOURCE_DIR}/python/*.hpp ${SOURCE_DIR}/python/*.cpp ${SOURCE_DIR}/examples/*.cpp)
set(problems "")
foreach(file IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include [\"<][a-z_]+/[^\">]+[\">]")
  if(file MATCHES "^examples/")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^#include [\"<]ombrel/")
        string(APPEND problems "  ${file}: ${line} (examples use the public headers only)\n")
      endif()
    endforeach()
    continue()
  endif()
  layer_of(${file} own own_folder)
  if(own STREQUAL "")
    string(APPEND problems "  ${file}: its folder has no layer in tests/check_layers.cmake\n")
    continue()
  endif()
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include [\"<]([^\">]+)[\">].*" "\\1" header "${line}")
    layer_of(${header} rank folder)
    if(rank STREQUAL "")
      continue()  # a library's header, such as <nlohmann/json.hpp>
    endif()
    if(rank GREATER own)
      string(APPEND problems "  ${file}: includes ${header}, a higher layer\n")
    elseif(own EQUAL 3 AND rank EQUAL 3 AND NOT folder STREQUAL own_folder)
      string(APPEND problems "  ${file}: includes ${header}, another front end\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that run upward:\n${problems}")
endif()
list(LENGTH files count)
message(STATUS "${count} files, every include at its own layer or below")
