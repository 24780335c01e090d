# What `cmake --install` puts under the prefix, in the GNU layout: both programs, the library
# with its public headers, a CMake package (find_package(ombrel) gives ombrel::ombrel), a
# pkg-config file, the man pages and the bash completion of ombrel-scan.
include(CMakePackageConfigHelpers)

install(TARGETS ombrel-detect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ombrel-scan)
  install(TARGETS ombrel-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/ombrel-scan.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ombrel-scan)
endif()

install(TARGETS ombrel EXPORT ombrel-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public interface is this folder and nothing else: src/ stays behind.
install(DIRECTORY include/ombrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")

set(OMBREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ombrel)
install(EXPORT ombrel-targets NAMESPACE ombrel:: DESTINATION ${OMBREL_CMAKE_DIR}
        FILE ombrel-targets.cmake)
# The static library carries what it was linked with: the package finds the same again.
set(OMBREL_WITH_PNG ${PNG_FOUND})
set(OMBREL_WITH_JPEG ${JPEG_FOUND})
set(OMBREL_WITH_TIFF ${TIFF_FOUND})
set(OMBREL_WITH_WEBP ${WEBP_FOUND})
set(OMBREL_WITH_HEIF ${HEIF_FOUND})
configure_package_config_file(cmake/ombrel-config.cmake.in
                              ${PROJECT_BINARY_DIR}/ombrel-config.cmake
                              INSTALL_DESTINATION ${OMBREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ombrel-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ombrel-config.cmake
              ${PROJECT_BINARY_DIR}/ombrel-config-version.cmake
        DESTINATION ${OMBREL_CMAKE_DIR})

# pkg-config: the library is installed static only, so Highway and the image libraries it was
# built with are requirements of every link, not private ones that only pkg-config --static
# would give.
set(OMBREL_PC_REQUIRES "libhwy, nlohmann_json")
if(PNG_FOUND)
  string(APPEND OMBREL_PC_REQUIRES ", libpng")
endif()
if(JPEG_FOUND)
  string(APPEND OMBREL_PC_REQUIRES ", libjpeg")
endif()
if(TIFF_FOUND)
  string(APPEND OMBREL_PC_REQUIRES ", libtiff-4")
endif()
if(WEBP_FOUND)
  string(APPEND OMBREL_PC_REQUIRES ", libwebp, libwebpdemux")
endif()
# libheif's own private requirements (its codecs' static archives, x265's libnuma) are not
# installed with its shared library: it is named as a library to link, not a package.
set(OMBREL_PC_LIBS "")
if(HEIF_FOUND)
  set(OMBREL_PC_LIBS " -lheif")
endif()
file(RELATIVE_PATH OMBREL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" OMBREL_PC_TO_PREFIX "${OMBREL_PC_TO_PREFIX}")
configure_file(cmake/ombrel.pc.in ${PROJECT_BINARY_DIR}/ombrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ombrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
