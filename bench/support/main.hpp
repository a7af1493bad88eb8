#pragma once

// The main of a benchmark program that uses the cryptography library: the library is set up first,
// as the program's own start does, then the benchmarks run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "storage/crypto.hpp"

namespace mvd::bench {

// Sets the library up; false (said on standard error) when it cannot be.
inline bool set_up_library() {
  const Status ready = storage::crypto::set_up_library();
  if (!ready) std::fprintf(stderr, "%s\n", ready.error().text.c_str());
  return ready.ok();
}

inline int run_benchmarks(int argc, char** argv) {
  if (!set_up_library()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace mvd::bench

// In place of BENCHMARK_MAIN().
#define MORVATHDECK_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return mvd::bench::run_benchmarks(argc, argv); }
