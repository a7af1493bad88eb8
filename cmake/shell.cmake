# The desktop program: the page (ui/) built with npm, embedded by tools/embed_assets, and the
# shell around it (src/shell/, GTK 3 + WebKitGTK 4.1).

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# Build tool: Brotli-compresses and hashes the built page into C++ source.
add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The page. Its dependencies come from scripts/install-deps.sh (npm ci); a checkout without them
# installs them here once.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
add_custom_command(
  OUTPUT ${UI_STAMP}
  COMMAND sh -c "test -d node_modules || ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error"
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/index.html ${UI_DIR}/vite.config.js ${UI_DIR}/package.json
          ${UI_DIR}/package-lock.json
  COMMENT "Building the page (vite)"
  VERBATIM)

set(EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${UI_DIST} ${EMBEDDED_ASSETS_CPP}
  DEPENDS ${UI_STAMP} embed_assets
  COMMENT "Embedding the page"
  VERBATIM)

# The default window icon: the 32-pixel image of the icon set, compiled in.
set(WINDOW_ICON_PNG ${CMAKE_SOURCE_DIR}/icons/hicolor/32x32/apps/morvathdeck.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WINDOW_ICON_PNG})
file(READ ${WINDOW_ICON_PNG} WINDOW_ICON_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," WINDOW_ICON_BYTES "${WINDOW_ICON_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/window_icon.cpp CONTENT
  "// Written by cmake/shell.cmake from icons/hicolor/32x32/apps/morvathdeck.png. Do not edit.\n#include <cstddef>\n#include <cstdint>\n\nnamespace mvd::shell {\nextern const std::uint8_t kWindowIconPng[] = {${WINDOW_ICON_BYTES}};\nextern const std::size_t kWindowIconPngSize = sizeof kWindowIconPng;\n}  // namespace mvd::shell\n")

# The shell without GTK: asset table and serving, policy, configuration, bridge, start-up order.
file(GLOB SHELL_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_library(morvathdeck_shell STATIC ${SHELL_CORE_SOURCES})
target_link_libraries(morvathdeck_shell PUBLIC morvathdeck_core PkgConfig::BROTLI)

# The page as the program embeds it (kept apart so tests can build tables of their own too).
add_library(morvathdeck_assets STATIC ${EMBEDDED_ASSETS_CPP})
target_link_libraries(morvathdeck_assets PUBLIC morvathdeck_shell)

# The GTK and WebKitGTK part, shared by the program and its start-up benchmark.
file(GLOB SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_library(morvathdeck_shell_gtk STATIC ${SHELL_GTK_SOURCES} ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
target_link_libraries(morvathdeck_shell_gtk PUBLIC morvathdeck_shell morvathdeck_assets
  PkgConfig::GTK3 PkgConfig::WEBKITGTK)
if(MORVATHDECK_AUTOMATION)
  target_compile_definitions(morvathdeck_shell_gtk PRIVATE MORVATHDECK_AUTOMATION=1)
endif()

add_executable(morvathdeck ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(morvathdeck PRIVATE morvathdeck_shell_gtk)

include(GNUInstallDirs)
install(TARGETS morvathdeck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/icons/morvathdeck.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The unit tests and benchmarks are defined after this file is included: wire them up at the end.
function(_morvathdeck_shell_late_targets)
  if(TARGET morvathdeck_tests)
    target_link_libraries(morvathdeck_tests PRIVATE morvathdeck_shell morvathdeck_assets PkgConfig::BROTLI)
  endif()
  if(TARGET benchmark::benchmark AND EXISTS ${CMAKE_SOURCE_DIR}/bench/shell/startup.cpp)
    add_executable(bench_shell_host ${CMAKE_SOURCE_DIR}/bench/shell/host.cpp)
    target_link_libraries(bench_shell_host PRIVATE morvathdeck_shell_gtk)
    add_executable(bench_shell_startup ${CMAKE_SOURCE_DIR}/bench/shell/startup.cpp)
    target_link_libraries(bench_shell_startup PRIVATE benchmark::benchmark)
    target_compile_definitions(bench_shell_startup PRIVATE
      BENCH_SHELL_HOST="$<TARGET_FILE:bench_shell_host>"
      MORVATHDECK_BINARY="$<TARGET_FILE:morvathdeck>")
    add_dependencies(bench_shell_startup bench_shell_host morvathdeck)
  endif()
endfunction()
cmake_language(DEFER CALL _morvathdeck_shell_late_targets)
