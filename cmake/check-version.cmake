# Fails when a copy of the program's version or name that has to stay written differs from
# CMakeLists.txt. Run by the build (cmake/version.cmake):
#   cmake -DSOURCE_DIR=... -DVERSION=1.3.0 -DPRODUCT_NAME=Morvathdeck -P cmake/check-version.cmake

set(failures "")
macro(expect what found wanted)
  if(NOT "${found}" STREQUAL "${wanted}")
    string(APPEND failures "  ${what} is \"${found}\", CMakeLists.txt says \"${wanted}\"\n")
  endif()
endmacro()

file(READ ${SOURCE_DIR}/ui/package.json package)
string(JSON found GET "${package}" version)
expect("the version in ui/package.json" "${found}" "${VERSION}")

file(READ ${SOURCE_DIR}/ui/package-lock.json lock)
string(JSON found GET "${lock}" version)
expect("the version in ui/package-lock.json" "${found}" "${VERSION}")
string(JSON found GET "${lock}" packages "" version)
expect("the version of the package in ui/package-lock.json" "${found}" "${VERSION}")

file(STRINGS ${SOURCE_DIR}/icons/morvathdeck.desktop names REGEX "^Name=")
expect("the name in icons/morvathdeck.desktop" "${names}" "Name=${PRODUCT_NAME}")

if(failures)
  message(FATAL_ERROR "The version or name is written differently:\n${failures}"
                      "Change project() or MORVATHDECK_PRODUCT_NAME in CMakeLists.txt and these copies together.")
endif()
