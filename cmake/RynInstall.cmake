# Install rules: the libraries, their headers as <ryn/stats.h>,
# <ryn/stream.h> and <ryn/exact.h> with <ryn/version.h>, a CMake package
# (find_package(ryn) gives ryn::ryn, ryn::stream and ryn::exact) and a
# pkg-config file for each library.
include(CMakePackageConfigHelpers)

set(RYN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ryn")

install(TARGETS ryn ryn_stream ryn_exact EXPORT rynTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_SOURCE_DIR}/stats/include/ryn/stats.h"
  "${PROJECT_SOURCE_DIR}/stream/include/ryn/stream.h"
  "${PROJECT_BINARY_DIR}/include/ryn/version.h"
  "${PROJECT_SOURCE_DIR}/exact/include/ryn/exact.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/ryn")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

install(EXPORT rynTargets
  NAMESPACE ryn::
  FILE rynTargets.cmake
  DESTINATION "${RYN_CMAKE_DIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/rynConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/rynConfig.cmake"
  INSTALL_DESTINATION "${RYN_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/rynConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/rynConfig.cmake"
  "${PROJECT_BINARY_DIR}/rynConfigVersion.cmake"
  DESTINATION "${RYN_CMAKE_DIR}")

# The .pc file locates the prefix from its own directory, so an installed
# tree can be moved (or installed with --prefix) and still be found.
set(RYN_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH RYN_PC_TO_PREFIX "/${RYN_PC_DIR}" "/")
string(REGEX REPLACE "/$" "" RYN_PC_TO_PREFIX "${RYN_PC_TO_PREFIX}")
# A DLL's users declare its functions imported (see the public headers).
set(RYN_PC_CFLAGS "")
set(RYN_STREAM_PC_CFLAGS "")
set(RYN_EXACT_PC_CFLAGS "")
if(WIN32 AND BUILD_SHARED_LIBS)
  set(RYN_PC_CFLAGS " -DRYN_DLL")
  set(RYN_STREAM_PC_CFLAGS " -DRYN_STREAM_DLL")
  set(RYN_EXACT_PC_CFLAGS " -DRYN_EXACT_DLL")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/ryn.pc.in"
  "${PROJECT_BINARY_DIR}/ryn.pc" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/ryn_stream.pc.in"
  "${PROJECT_BINARY_DIR}/ryn_stream.pc" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/ryn_exact.pc.in"
  "${PROJECT_BINARY_DIR}/ryn_exact.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ryn.pc" "${PROJECT_BINARY_DIR}/ryn_stream.pc" "${PROJECT_BINARY_DIR}/ryn_exact.pc"
  DESTINATION "${RYN_PC_DIR}")
