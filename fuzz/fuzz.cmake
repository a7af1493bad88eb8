# libFuzzer targets (MORVATHDECK_FUZZ=ON, clang). Each fuzz/<name>.cpp is one program fuzz_<name>,
# seeded from tests/fixtures/ and guided by its dictionary; ctest runs each once over its seeds.
# fuzz/run.sh runs them all for a fixed time each.

set(FUZZ_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures)
file(GLOB FUZZ_SEEDS_document CONFIGURE_DEPENDS
  ${FUZZ_FIXTURES}/records/*data*.json ${FUZZ_FIXTURES}/storage/*.json ${FUZZ_FIXTURES}/migration/*
  ${FUZZ_FIXTURES}/dispatch/*data*.json ${FUZZ_FIXTURES}/dates/backup*.json)
file(GLOB FUZZ_SEEDS_registry CONFIGURE_DEPENDS
  ${FUZZ_FIXTURES}/records/*registry*.json ${FUZZ_FIXTURES}/dispatch/*registry*.json
  ${FUZZ_FIXTURES}/dates/registry*.json)
file(GLOB FUZZ_SEEDS_arguments CONFIGURE_DEPENDS ${FUZZ_FIXTURES}/fuzz/arguments/*)
file(GLOB FUZZ_SEEDS_dispatcher CONFIGURE_DEPENDS ${FUZZ_FIXTURES}/fuzz/dispatcher/*)

foreach(name document registry arguments dispatcher)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE morvathdeck_backend)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(fuzz_${name} PRIVATE MORVATHDECK_FIXTURES_DIR="${FUZZ_FIXTURES}")
  # One folder of seeds per target, for scripts/test.sh.
  set(seed_dir ${CMAKE_BINARY_DIR}/fuzz-seeds/${name})
  file(REMOVE_RECURSE ${seed_dir})
  file(MAKE_DIRECTORY ${seed_dir})
  foreach(seed ${FUZZ_SEEDS_${name}})
    file(COPY ${seed} DESTINATION ${seed_dir})
  endforeach()
  add_test(NAME fuzz_${name}.seeds COMMAND fuzz_${name} ${FUZZ_SEEDS_${name}})
  set_tests_properties(fuzz_${name}.seeds PROPERTIES ENVIRONMENT "TZ=UTC;LANG=C.UTF-8;LC_ALL=C.UTF-8")
endforeach()
