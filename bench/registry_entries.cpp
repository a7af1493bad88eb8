// A registry command beside many registry entries, some of them listed twice: the cost of one entry
// should not grow with the number of entries (ratio: the cost per entry beside 20,000 entries over
// the cost per entry beside 5,000; the aim is at most 2, where a cost per entry that grows with the
// number of entries shows as 4). Each command reads the registry, keeps
// the first entry of each id, and writes it back after comparing it with what it replaces.
//
//   bench_registry_entries [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/registry.hpp"
#include "storage/paths.hpp"
#include "storage/state.hpp"
#include "support/large_document.hpp"

namespace {

using namespace mvd;

// A registry of `entries` profiles, every hundredth id listed a second time.
void write_registry(int entries) {
  ProfilesRegistry registry = default_profiles_registry();
  for (int i = 0; i < entries; ++i) {
    ProfileMeta meta;
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    meta.id = id;
    meta.name = "Profile " + std::to_string(i);
    meta.color = "#3B82F6";
    registry.profiles.push_back(meta);
    if (i % 100 == 0) registry.profiles.push_back(meta);
  }
  std::filesystem::create_directories(storage::config_dir());
  std::ofstream(storage::registry_path(), std::ios::binary | std::ios::trunc)
      << *profiles_registry_to_json_pretty(registry);
}

// The seconds one rename of a profile takes beside `entries` entries.
double rename_seconds(commands::Context& context, int entries, int round) {
  const std::string args = "{\"id\":\"00000000-0000-4000-8000-000000000001\",\"newName\":\"Renamed " +
                           std::to_string(entries) + " " + std::to_string(round) + "\"}";
  auto parsed = json::parse_value(args);
  const auto start = std::chrono::steady_clock::now();
  auto reply = commands::invoke_dispatcher(context, "rename_profile", *parsed);
  const auto end = std::chrono::steady_clock::now();
  if (!reply || !reply->ok) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void BM_RenameBesideManyEntries(benchmark::State& state) {
  bench::BenchHome home;
  AppState app_state;
  commands::Context context{app_state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
  constexpr int kFew = 5000;
  constexpr int kMany = 20000;
  double few = 0;
  double many = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_registry(kFew);
    const double a = rename_seconds(context, kFew, round);
    write_registry(kMany);
    state.ResumeTiming();
    const double b = rename_seconds(context, kMany, round);
    if (a < 0 || b < 0) {
      state.SkipWithError("rename_profile failed");
      return;
    }
    few += a;
    many += b;
    ++round;
  }
  state.counters["few_ms"] = 1000 * few / round;
  state.counters["many_ms"] = 1000 * many / round;
  state.counters["ratio"] = (many / kMany) / (few / kFew);
}
BENCHMARK(BM_RenameBesideManyEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
