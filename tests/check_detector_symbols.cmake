# ombrel-detect takes from the folders' archives only the objects it calls: no code of an image
# library (libpng, libjpeg, libtiff, libwebp, libheif) and no history analysis, whatever the
# installed library beside it holds.
# Usage: cmake -DNM=<nm> -DPROGRAM=<ombrel-detect> -P check_detector_symbols.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE symbols
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed: ${errors}")
endif()
# The detector's own entry must be there, or the list says nothing.
if(NOT symbols MATCHES "_ZN6ombrel12verdict_line")
  message(FATAL_ERROR "${PROGRAM} has no ombrel::verdict_line: not the detector, or stripped")
endif()
string(REGEX MATCHALL
       "[ \n][A-Za-z] (png_[A-Za-z_]+|jpeg_[A-Za-z_]+|TIFF[A-Za-z_]+|WebP[A-Za-z_]+|heif_[a-z_]+|_ZN6ombrel15analyse_history[A-Za-z0-9_]*)"
       found "${symbols}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${PROGRAM} carries code it does not call:${found}")
endif()
message(STATUS "${PROGRAM}: no image library's code, no history analysis")
