# Everything that tests the program and nothing it needs to run (BUILD_TESTING): the unit tests,
# the call harness, the layer checks, the fuzz targets and the benchmarks. GoogleTest, Google
# Benchmark and nlohmann JSON are looked for only here.

find_package(GTest REQUIRED)
include(GoogleTest)

# Tests see every layer.
add_library(morvathdeck_backend INTERFACE)
target_link_libraries(morvathdeck_backend INTERFACE
  mvd_text mvd_json mvd_platform mvd_records mvd_storage mvd_commands)

# The call harness: drives the command layer from outside exactly as the page does.
add_executable(morvathdeck-call ${CMAKE_SOURCE_DIR}/tests/harness/morvathdeck_call.cpp)
target_link_libraries(morvathdeck-call PRIVATE morvathdeck_backend)

# The fault shim: preloaded into the call harness by the tests that make one file operation fail.
# Preloaded into a sanitized harness, it must not need the sanitizers' runtime itself.
add_library(mvd_fault_shim SHARED ${CMAKE_SOURCE_DIR}/tests/fault_shim/fault_shim.cpp)
target_link_libraries(mvd_fault_shim PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
if(MORVATHDECK_SANITIZE OR MORVATHDECK_FUZZ)
  target_compile_options(mvd_fault_shim PRIVATE -fno-sanitize=all)
  target_link_options(mvd_fault_shim PRIVATE -fno-sanitize=all)
endif()

file(GLOB_RECURSE UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
# The unit tests count the cryptography library's allocations, to fail one of them at a time.
add_executable(morvathdeck_tests ${UNIT_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/alloc/failing_allocation.cpp)
target_include_directories(morvathdeck_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit ${CMAKE_SOURCE_DIR}/tests/alloc)
target_link_libraries(morvathdeck_tests PRIVATE morvathdeck_backend mvd_shell mvd_shell_glib mvd_assets
  PkgConfig::BROTLI PkgConfig::ARGON2 OpenSSL::Crypto GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(morvathdeck_tests PRIVATE
  MORVATHDECK_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
  MORVATHDECK_CALL_PATH="$<TARGET_FILE:morvathdeck-call>"
  MORVATHDECK_FAULT_SHIM_PATH="$<TARGET_FILE:mvd_fault_shim>"
  MORVATHDECK_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(morvathdeck_tests morvathdeck-call mvd_fault_shim)
# Listing the tests is bounded only against a hang: a loaded machine may take its time.
gtest_discover_tests(morvathdeck_tests
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 300
  PROPERTIES ENVIRONMENT "TZ=UTC;LANG=C.UTF-8;LC_ALL=C.UTF-8")

# Memory running out at each allocation of a command: a binary of its own, whose operator new and
# cryptography library fail the allocation a test chooses. The sanitizers bring their own operator
# new, so it is built only without them.
if(NOT MORVATHDECK_SANITIZE AND NOT MORVATHDECK_FUZZ)
  file(GLOB ALLOCATION_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/alloc/*.cpp)
  add_executable(morvathdeck_allocation_tests ${ALLOCATION_TEST_SOURCES}
    ${CMAKE_SOURCE_DIR}/tests/unit/support/harness.cpp)
  target_include_directories(morvathdeck_allocation_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
  target_link_libraries(morvathdeck_allocation_tests PRIVATE morvathdeck_backend mvd_shell mvd_assets
    OpenSSL::Crypto GTest::gtest GTest::gtest_main)
  target_compile_definitions(morvathdeck_allocation_tests PRIVATE
    MORVATHDECK_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(morvathdeck_allocation_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES ENVIRONMENT "TZ=UTC;LANG=C.UTF-8;LC_ALL=C.UTF-8")
endif()

# The layers hold: from each layer, a header of the layer above it is not found. The compiler is
# run on a file holding only that include, with the layer's own include roots; the test passes on
# the "not found" error and on nothing else. The same file with a header of the layer's own
# compiles, so the command itself is sound.
set(MORVATHDECK_LAYER_PROBES
  "text:text/unicode.hpp:platform/services.hpp"
  "json:json/value.hpp:records/project.hpp"
  "platform:platform/services.hpp:commands/launch_lines.hpp"
  "platform:platform/single_instance.hpp:shell/config.hpp"
  "records:records/project.hpp:storage/state.hpp"
  "storage:storage/state.hpp:commands/dispatcher.hpp"
  "commands:commands/dispatcher.hpp:shell/bridge.hpp")
# The compiler's own spelling of C++23 (clang 14 knows it as c++2b).
set(MORVATHDECK_STD_OPTION ${CMAKE_CXX23_STANDARD_COMPILE_OPTION})
if(NOT MORVATHDECK_STD_OPTION)
  set(MORVATHDECK_STD_OPTION -std=c++23)
endif()
foreach(probe IN LISTS MORVATHDECK_LAYER_PROBES)
  string(REPLACE ":" ";" parts "${probe}")
  list(GET parts 0 layer)
  list(GET parts 1 own)
  list(GET parts 2 above)
  string(MAKE_C_IDENTIFIER "${layer}_${above}" id)
  set(dir ${CMAKE_BINARY_DIR}/layer-probes)
  file(WRITE ${dir}/${id}_own.cpp "#include \"${own}\"\n")
  file(WRITE ${dir}/${id}_above.cpp "#include \"${above}\"\n")
  set(compile ${CMAKE_CXX_COMPILER} ${MORVATHDECK_STD_OPTION} -fsyntax-only
      "-I$<JOIN:$<TARGET_PROPERTY:mvd_${layer},INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
  string(REPLACE "." "\\." above_pattern "${above}")
  add_test(NAME layers.${layer}_sees_its_own.${own} COMMAND ${compile} ${dir}/${id}_own.cpp COMMAND_EXPAND_LISTS)
  add_test(NAME layers.${layer}_cannot_include.${above} COMMAND ${compile} ${dir}/${id}_above.cpp
    COMMAND_EXPAND_LISTS)
  set_tests_properties(layers.${layer}_cannot_include.${above} PROPERTIES
    PASS_REGULAR_EXPRESSION "${above_pattern}'?:? (No such file or directory|file not found)")
endforeach()

# Fuzz targets: one program per file in fuzz/, each also run once over its seeds as a test.
if(MORVATHDECK_FUZZ)
  include(${CMAKE_SOURCE_DIR}/fuzz/fuzz.cmake)
endif()

# Benchmarks: one program per file in bench/ (nlohmann_json only here, as a yardstick).
find_package(benchmark REQUIRED)
find_package(nlohmann_json REQUIRED)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src ${BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE morvathdeck_backend PkgConfig::ARGON2 OpenSSL::Crypto
    benchmark::benchmark nlohmann_json::nlohmann_json)
endforeach()
# The launch's benchmark drives the window's bridge on a GLib main loop.
target_link_libraries(bench_launch_answers PRIVATE mvd_shell mvd_shell_glib)
# The call harness's benchmark starts the harness itself.
target_compile_definitions(bench_call_harness PRIVATE MORVATHDECK_CALL_PATH="$<TARGET_FILE:morvathdeck-call>")
add_dependencies(bench_call_harness morvathdeck-call)

# The start-up benchmark: the program's own shell beside a minimal GTK + WebKitGTK program.
add_executable(bench_shell_host ${CMAKE_SOURCE_DIR}/bench/shell/host.cpp)
target_link_libraries(bench_shell_host PRIVATE mvd_shell_gtk mvd_shell mvd_text mvd_platform)
add_executable(bench_shell_startup ${CMAKE_SOURCE_DIR}/bench/shell/startup.cpp)
target_link_libraries(bench_shell_startup PRIVATE benchmark::benchmark)
target_compile_definitions(bench_shell_startup PRIVATE
  BENCH_SHELL_HOST="$<TARGET_FILE:bench_shell_host>"
  MORVATHDECK_BINARY="$<TARGET_FILE:morvathdeck>")
add_dependencies(bench_shell_startup bench_shell_host morvathdeck)
