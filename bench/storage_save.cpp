// The costs of the storage layer: an unlock's key derivation beside the bare libargon2 call with the
// same parameters (the ratio should be about 1), and saving a large document plain and encrypted.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/project.hpp"
#include "state.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "support/large_document.hpp"

namespace {

using namespace mvd;

const std::vector<std::uint8_t> kSalt = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                         0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

void BM_DeriveKey(benchmark::State& state) {
  for (auto _ : state) {
    auto key = storage::derive_key("2468", kSalt);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond);

void BM_Argon2idHashRawBare(benchmark::State& state) {
  std::uint8_t out[32];
  for (auto _ : state) {
    int rc = argon2id_hash_raw(2, 19456, 1, "2468", 4, kSalt.data(), kSalt.size(), out, sizeof out);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Argon2idHashRawBare)->Unit(benchmark::kMillisecond);

// 1,000 projects with 20 sessions and 5 links each.
AppData large_document() {
  const text::Instant t{1765000000, 123000000};
  return bench::large_document(bench::kProjects, t, [&](Project& project, int p) {
    project.name = "Project " + std::to_string(p);
    project.folder_path = "/home/user/src/project-" + std::to_string(p);
    project.description = "A project used to measure the storage layer";
    project.last_launched_at = t;
  });
}

using bench::BenchHome;

void BM_SaveLargePlain(benchmark::State& state) {
  BenchHome home;
  const AppData data = large_document();
  for (auto _ : state) {
    Status saved = storage::save_app_data(data, std::nullopt, "bench");
    if (!saved.ok()) state.SkipWithError(saved.error().text.c_str());
  }
  state.counters["doc_bytes"] = static_cast<double>(app_data_to_json_pretty(data)->size());
}
BENCHMARK(BM_SaveLargePlain)->Unit(benchmark::kMillisecond);

void BM_SaveLargeEncrypted(benchmark::State& state) {
  BenchHome home;
  const AppData data = large_document();
  auto key = storage::new_profile_key("2468");
  if (!key.ok()) {
    state.SkipWithError("no key");
    return;
  }
  for (auto _ : state) {
    Status saved = storage::save_app_data(data, *key, "bench");
    if (!saved.ok()) state.SkipWithError(saved.error().text.c_str());
  }
}
BENCHMARK(BM_SaveLargeEncrypted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
