# The program's identity, from project() and the MORVATHDECK_* settings of CMakeLists.txt.
#
# Written by the build from them:
#   shell/version.hpp             the identity for the code (template src/shell/version.hpp.in)
#   generated/windows/version.h   the same for the Windows resources (src/platform/windows/version.h.in)
# Still written by hand, because their own tools read them: ui/package.json and its lock file
# (npm), icons/morvathdeck.desktop (the desktop). cmake/check-version.cmake fails the build when
# one of them differs.

set(MORVATHDECK_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_SOURCE_DIR}/src/shell/version.hpp.in ${MORVATHDECK_GENERATED_INCLUDE}/shell/version.hpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/version.h.in ${CMAKE_BINARY_DIR}/generated/windows/version.h
  @ONLY)

set(MORVATHDECK_WRITTEN_COPIES
  ${CMAKE_SOURCE_DIR}/ui/package.json ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  ${CMAKE_SOURCE_DIR}/icons/morvathdeck.desktop)
set(MORVATHDECK_VERSION_STAMP ${CMAKE_BINARY_DIR}/version-check.stamp)
add_custom_command(
  OUTPUT ${MORVATHDECK_VERSION_STAMP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DPRODUCT_NAME=${MORVATHDECK_PRODUCT_NAME} -P ${CMAKE_SOURCE_DIR}/cmake/check-version.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${MORVATHDECK_VERSION_STAMP}
  DEPENDS ${MORVATHDECK_WRITTEN_COPIES} ${CMAKE_SOURCE_DIR}/cmake/check-version.cmake
          ${CMAKE_SOURCE_DIR}/CMakeLists.txt
  COMMENT "Checking the written copies of the version"
  VERBATIM)
add_custom_target(version_check ALL DEPENDS ${MORVATHDECK_VERSION_STAMP})
