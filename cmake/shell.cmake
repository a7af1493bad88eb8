# The shell and the program: the page (ui/) built with npm and embedded by tools/embed_assets, the
# shell around it (src/shell/) and its GTK 3 + WebKitGTK 4.1 part (src/shell/gtk/).

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# Build tool: Brotli-compresses and hashes the built page into C++ source.
add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The page. Its dependencies come from scripts/install-deps.sh (npm ci); a checkout without them
# installs them here once. Its version is checked against CMakeLists.txt first.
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
          ${UI_DIR}/package-lock.json ${MORVATHDECK_VERSION_STAMP}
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

# The shell without a toolkit: asset table and serving, policy, configuration, bridge, framework
# services, start-up order. Its generated header (shell/version.hpp) has a root of its own.
file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp ${CMAKE_SOURCE_DIR}/src/shell/services/*.cpp)
morvathdeck_layer(shell SOURCES ${SHELL_SOURCES} USES text json platform records storage commands
  LINKS PkgConfig::BROTLI Threads::Threads GENERATED_ROOT ${MORVATHDECK_GENERATED_INCLUDE})

# The page as the program embeds it (kept apart so tests can build tables of their own too).
add_library(mvd_assets STATIC ${EMBEDDED_ASSETS_CPP})
target_link_libraries(mvd_assets PRIVATE mvd_shell)

# The main loop's watch of descriptors (GLib alone), kept apart so that the unit tests and the
# benchmarks drive the bridge on a GLib main loop without a window.
set(SHELL_GLIB_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/gtk/descriptor_watch.cpp)
add_library(mvd_shell_glib STATIC ${SHELL_GLIB_SOURCES})
target_include_directories(mvd_shell_glib PUBLIC ${CMAKE_BINARY_DIR}/layers/shell)
target_link_libraries(mvd_shell_glib PUBLIC PkgConfig::GLIB)

# The GTK and WebKitGTK part on top of the shell (its own folder, src/shell/gtk/, under the shell's
# include root), shared by the program and its start-up benchmark. The automation hooks do their
# work only in the end-to-end test build: automation.cpp there, automation_off.cpp otherwise.
file(GLOB SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
list(REMOVE_ITEM SHELL_GTK_SOURCES ${SHELL_GLIB_SOURCES})
if(MORVATHDECK_AUTOMATION)
  list(REMOVE_ITEM SHELL_GTK_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/gtk/automation_off.cpp)
else()
  list(REMOVE_ITEM SHELL_GTK_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/gtk/automation.cpp)
endif()
add_library(mvd_shell_gtk STATIC ${SHELL_GTK_SOURCES} ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
target_include_directories(mvd_shell_gtk PUBLIC ${CMAKE_BINARY_DIR}/layers/shell)
target_link_libraries(mvd_shell_gtk
  PUBLIC PkgConfig::GTK3 PkgConfig::WEBKITGTK mvd_shell_glib
  PRIVATE mvd_shell mvd_assets mvd_text mvd_json mvd_platform mvd_records mvd_storage mvd_commands)

# The program: main.cpp sees only the shell's run().
add_executable(morvathdeck ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(morvathdeck PRIVATE mvd_shell_gtk)

include(GNUInstallDirs)
install(TARGETS morvathdeck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/icons/morvathdeck.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
