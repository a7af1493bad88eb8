// The costs of the storage layer: an unlock's key derivation beside the bare libargon2 call with the
// same parameters (the ratio should be about 1), and saving a large document (100, 1,000 and 10,000
// projects) plain and encrypted, each beside the bare write of the same bytes (ratio: save / limit).
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "storage/bounded_read.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/state.hpp"
#include "support/large_document.hpp"
#include "support/limits.hpp"
#include "support/main.hpp"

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

// n projects with 20 sessions and 5 links each (1,000 make the 8.4 MB document).
AppData large_document(int n) {
  const text::Instant t{1765000000, 123000000};
  return bench::large_document(n, t, [&](Project& project, int p) {
    project.name = "Project " + std::to_string(p);
    project.folder_path = "/home/user/src/project-" + std::to_string(p);
    project.description = "A project used to measure the storage layer";
    project.last_launched_at = t;
  });
}

using bench::BenchHome;

// A save beside its limit: the bare write + fsync + rename + fsync of the folder of the bytes the
// save wrote, to a file of its own in the same folder, in the same iteration.
void save_beside_limit(benchmark::State& state, const std::optional<ProfileKey>& key) {
  BenchHome home;
  const AppData data = large_document(static_cast<int>(state.range(0)));
  if (!storage::save_app_data(data, key, "bench").ok()) {
    state.SkipWithError("first save failed");
    return;
  }
  const auto folder = home.dir / ".config" / "Morvathdeck" / "profiles" / "bench";
  const std::string bytes = *storage::read_file(folder / "data.json");
  const auto limit_target = folder / "limit.json";
  bench::bare_replacing_write(limit_target, bytes);
  bench::Paired pairs;
  for (auto _ : state) {
    bench::run_pair(
        state, pairs,
        [&] {
          Status saved = storage::save_app_data(data, key, "bench");
          if (!saved.ok()) state.SkipWithError(saved.error().text.c_str());
        },
        [&] { bench::bare_replacing_write(limit_target, bytes); });
  }
  pairs.report(state);
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_SavePlain(benchmark::State& state) { save_beside_limit(state, std::nullopt); }
BENCHMARK(BM_SavePlain)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveEncrypted(benchmark::State& state) {
  auto key = storage::new_profile_key("2468");
  if (!key.ok()) {
    state.SkipWithError("no key");
    return;
  }
  save_beside_limit(state, *key);
}
BENCHMARK(BM_SaveEncrypted)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

MORVATHDECK_BENCHMARK_MAIN()
