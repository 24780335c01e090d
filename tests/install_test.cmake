# Installs the build into a temporary prefix, checks what lands there, builds the example
# against the installed library once through its CMake package and once through pkg-config,
# and runs both builds on the sample images.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DEXTRA_FLAGS=...
#              -DLIBDIR=... -DPKG_CONFIG=... -DVERSION=... -DWITH_SCAN=0|1 -DWITH_MAN=0|1 -P install_test.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${shown}\nstatus ${status}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout, and nothing of src/ among the headers.
set(expected bin/ombrel-detect ${LIBDIR}/libombrel.a
    include/ombrel/ombrel.hpp ${LIBDIR}/cmake/ombrel/ombrel-config.cmake
    ${LIBDIR}/pkgconfig/ombrel.pc)
if(WITH_SCAN)
  list(APPEND expected bin/ombrel-scan share/bash-completion/completions/ombrel-scan)
endif()
if(WITH_MAN)
  list(APPEND expected share/man/man1/ombrel-detect.1)
  if(WITH_SCAN)
    list(APPEND expected share/man/man1/ombrel-scan.1)
  endif()
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
file(GLOB public RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/ombrel/*.hpp)
list(SORT headers)
list(SORT public)
if(NOT headers STREQUAL public)
  message(FATAL_ERROR "installed headers ${headers}, expected the public ones ${public}")
endif()
if(WITH_SCAN)
  run(${prefix}/bin/ombrel-scan --version)
  if(NOT out STREQUAL "ombrel-scan ${VERSION}\n")
    message(FATAL_ERROR "ombrel-scan --version printed '${out}', expected version ${VERSION}")
  endif()
endif()

# The lines the example must print: ombrel-detect's verdict line and the path.
set(images ${SOURCE_DIR}/examples/decoded-q75.ppm ${SOURCE_DIR}/examples/original.ppm)
set(expected_out "")
foreach(image IN LISTS images)
  run(${prefix}/bin/ombrel-detect ${image})
  string(REPLACE "\n" "" line "${out}")
  string(APPEND expected_out "${line}\t${image}\n")
endforeach()
# With --history, the compression history of the installed library comes between them: the
# decode's grid and quality, and no grid in the original.
list(GET images 0 decoded)
list(GET images 1 original)
string(REGEX REPLACE "\t[^\n]*\n" "\t" verdicts_only "${expected_out}")
string(REPLACE "\t" ";" verdict_lines "${verdicts_only}")
list(GET verdict_lines 0 decoded_line)
list(GET verdict_lines 1 original_line)
set(expected_history "${decoded_line}\tjpeg_grid=true jpeg_grid_x=0 jpeg_grid_y=0 jpeg_grid_test=zeros jpeg_quality=75\t${decoded}\n${original_line}\tjpeg_grid=false\t${original}\n")
function(check_example program how)
  run(${program} ${images})
  if(NOT out STREQUAL expected_out)
    message(FATAL_ERROR "the example built through ${how} printed\n${out}instead of\n${expected_out}")
  endif()
  run(${program} --history ${images})
  if(NOT out STREQUAL expected_history)
    message(FATAL_ERROR "the example built through ${how} printed with --history\n${out}instead of\n${expected_history}")
  endif()
endfunction()

# The file records example prints what ombrel-scan prints for the same files, in JSON Lines
# and in CSV, with the history.
function(check_records_example program how)
  if(NOT WITH_SCAN)
    return()
  endif()
  foreach(scan_format jsonl csv)
    set(example_flag "")
    if(scan_format STREQUAL "csv")
      set(example_flag --csv)
    endif()
    run(${prefix}/bin/ombrel-scan -q --history --format ${scan_format} ${images})
    set(expected "${out}")
    run(${program} --history ${example_flag} ${images})
    if(NOT out STREQUAL expected)
      message(FATAL_ERROR "the file records example built through ${how} printed\n${out}instead of ombrel-scan's\n${expected}")
    endif()
  endforeach()
endfunction()

# The scan example prints what ombrel-scan prints for the same files and the directory that
# holds them, in JSON Lines, with the history.
function(check_scan_example program how)
  if(NOT WITH_SCAN)
    return()
  endif()
  list(GET images 0 first_image)
  get_filename_component(image_dir ${first_image} DIRECTORY)
  run(${prefix}/bin/ombrel-scan -q --history --format jsonl ${images} ${image_dir})
  set(expected "${out}")
  run(${program} --history ${images} ${image_dir})
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the scan example built through ${how} printed\n${out}instead of ombrel-scan's\n${expected}")
  endif()
endfunction()

# Through the CMake package.
separate_arguments(flags UNIX_COMMAND "${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/cmake-build
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
check_example(${WORK_DIR}/cmake-build/verdicts "find_package(ombrel)")
check_records_example(${WORK_DIR}/cmake-build/file_records "find_package(ombrel)")
check_scan_example(${WORK_DIR}/cmake-build/parallel_scan "find_package(ombrel)")

# Through pkg-config, in C++17: the public header asks no more of its users. Without --static,
# as most builds ask: the installed library is a static one, whose dependencies every link
# needs.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found (Debian: pkgconf)")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs ombrel)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${CXX} -std=c++17 ${flags} ${SOURCE_DIR}/examples/verdicts.cpp ${pc_flags}
    -o ${WORK_DIR}/verdicts-pkg-config)
check_example(${WORK_DIR}/verdicts-pkg-config "pkg-config")
run(${CXX} -std=c++17 ${flags} ${SOURCE_DIR}/examples/file_records.cpp ${pc_flags}
    -o ${WORK_DIR}/file-records-pkg-config)
check_records_example(${WORK_DIR}/file-records-pkg-config "pkg-config")
run(${CXX} -std=c++17 ${flags} ${SOURCE_DIR}/examples/parallel_scan.cpp ${pc_flags}
    -o ${WORK_DIR}/parallel-scan-pkg-config)
check_scan_example(${WORK_DIR}/parallel-scan-pkg-config "pkg-config")

file(REMOVE_RECURSE ${WORK_DIR})
