# Checks every include of the project's sources against the folders that the including folder
# may use: an include from src/colour of a header in src/map fails, as does any include that
# runs upward or sideways. Headers of other libraries (<hwy/...>, <nlohmann/...>) are not
# checked. A new folder gets its row in cmake/layers.cmake and its CMake target beside it.
# Usage: cmake -DSOURCE_DIR=<project> [-DPLANT=<file>:<header>;...] -P check_layers.cmake
# PLANT adds includes that the files do not have, to show that the check catches them: with
# it, the check passes only when it finds exactly each planted include.
cmake_minimum_required(VERSION 3.25)

# The folders each folder may include (allowed_<folder>), one table for this check and for the
# build, whose library of each folder links those folders' libraries (CMakeLists.txt).
include(${SOURCE_DIR}/cmake/layers.cmake)

# The folder of a project path relative to SOURCE_DIR or to an include root ("grid/x.hpp",
# "ombrel/ombrel.hpp", "src/grid/x.cpp", "python/module.cpp"), into `folder_var`.
function(folder_of path folder_var)
  string(REGEX REPLACE "^(src|include)/" "" path "${path}")
  if(path MATCHES "^ombrel/(ombrel|file_analysis|record_fields|record_forms|scan_engine)\\.hpp$")
    set(${folder_var} interface PARENT_SCOPE)
  elseif(path MATCHES "^ombrel/")
    set(${folder_var} public PARENT_SCOPE)
  else()
    string(REGEX MATCH "^[^/]+" folder "${path}")
    set(${folder_var} ${folder} PARENT_SCOPE)
  endif()
endfunction()

# The headers of python/ are included by their bare names; every other project header by its
# folder.
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/include/*.hpp
     ${SOURCE_DIR}/python/*.hpp ${SOURCE_DIR}/python/*.cpp ${SOURCE_DIR}/examples/*.cpp)
file(GLOB project_folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
list(APPEND project_folders ombrel python)

set(planted "")
foreach(plant IN LISTS PLANT)
  string(REPLACE ":" ";" parts "${plant}")
  list(GET parts 0 plant_file)
  list(GET parts 1 plant_header)
  list(APPEND planted_${plant_file} "#include \"${plant_header}\"")
endforeach()

set(problems "")
foreach(file IN LISTS files)
  folder_of(${file} own)
  if(NOT DEFINED allowed_${own})
    string(APPEND problems "  ${file}: its folder has no row in tests/check_layers.cmake\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include [\"<][a-z_]+/[^\">]+[\">]")
  list(APPEND includes ${planted_${file}})
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include [\"<]([^\">]+)[\">].*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" top "${header}")
    if(NOT top IN_LIST project_folders)
      continue()  # another library's header, such as <nlohmann/json.hpp>
    endif()
    folder_of(${header} folder)
    if(NOT folder IN_LIST allowed_${own})
      string(APPEND problems "  ${file}: includes ${header}, which ${own} may not use\n")
    endif()
  endforeach()
endforeach()

if(PLANT)
  foreach(plant IN LISTS PLANT)
    string(REPLACE ":" ";" parts "${plant}")
    list(GET parts 0 plant_file)
    list(GET parts 1 plant_header)
    string(FIND "${problems}" "  ${plant_file}: includes ${plant_header}," at)
    if(at EQUAL -1)
      message(FATAL_ERROR "The planted include ${plant} passed the check")
    endif()
    string(REGEX REPLACE "  ${plant_file}: includes ${plant_header},[^\n]*\n" "" problems
           "${problems}")
  endforeach()
  if(problems)
    message(FATAL_ERROR "Includes outside the folders allowed:\n${problems}")
  endif()
  list(LENGTH PLANT count)
  message(STATUS "each of the ${count} planted includes fails the check")
  return()
endif()
if(problems)
  message(FATAL_ERROR "Includes outside the folders allowed:\n${problems}")
endif()
list(LENGTH files count)
message(STATUS "${count} files, every include within the folders allowed")
