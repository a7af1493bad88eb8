// The unlock of a protected profile beside ten sealed automatic backups, against the same unlock
// without backups (ratio: with / without; the aim is at most 1.05). Every unlock with a PIN looks
// at the folder's backups to seal plain ones; sealed ones should cost next to nothing. Both
// profiles hold the same document of about 2.7 MB; the two unlocks alternate in order.
//
//   bench_unlock_backups [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/state.hpp"
#include "support/large_document.hpp"
#include "support/limits.hpp"
#include "support/main.hpp"

namespace {

using namespace mvd;

constexpr const char* kPin = "2468";
constexpr int kProjects = 240;  // about 2.7 MB
constexpr int kBackups = 10;

class Profiles {
 public:
  Profiles() : context_{state_, platform::system_clock(), platform::system_random(), platform::process_environment()} {}

  bool ok(const std::string& name, const std::string& args, std::string* answer = nullptr) {
    auto parsed = json::parse_value(args);
    if (!parsed.ok()) return false;
    auto reply = commands::invoke_dispatcher(context_, name, *parsed);
    if (answer && reply) *answer = reply->json;
    return reply && reply->ok;
  }

  // A protected profile holding the document, saved as its envelope; answers its id.
  std::string make(const std::string& name, const AppData& data) {
    std::string meta;
    if (!ok("create_profile", "{\"name\":\"" + name + "\",\"pin\":\"" + kPin + "\"}", &meta)) return {};
    const std::string id = json::parse_value(meta)->find("id")->as_string();
    if (!unlock(id)) return {};
    {
      auto guard = state_.lock();
      guard->data = data;
      if (!storage::save_app_data(guard->data, guard->profile_key, id).ok()) return {};
    }
    ok("lock_app", "{}");
    return id;
  }

  bool unlock(const std::string& id) {
    return ok("unlock_profile", "{\"profileId\":\"" + id + "\",\"pin\":\"" + kPin + "\"}");
  }
  void lock() { ok("lock_app", "{}"); }

 private:
  AppState state_;
  commands::Context context_;
};

void BM_UnlockBesideSealedBackups(benchmark::State& state) {
  bench::BenchHome home;
  Profiles profiles;
  const AppData data = bench::project_list_document(kProjects);
  const std::string with = profiles.make("With", data);
  const std::string without = profiles.make("Without", data);
  if (with.empty() || without.empty()) {
    state.SkipWithError("the profiles could not be made");
    return;
  }
  const std::filesystem::path dir = *storage::profile_dir(with);
  for (int day = 1; day <= kBackups; ++day) {
    const std::string name = "data.backup.2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".json";
    std::filesystem::copy_file(dir / "data.json", dir / name);
  }
  bool failed = false;
  bench::Paired pairs;
  for (auto _ : state) {
    bench::run_pair(
        state, pairs, [&] { failed |= !profiles.unlock(with); }, [&] { failed |= !profiles.unlock(without); });
    profiles.lock();
  }
  if (failed) state.SkipWithError("an unlock failed");
  pairs.report(state);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "data.json"));
}
BENCHMARK(BM_UnlockBesideSealedBackups)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

MORVATHDECK_BENCHMARK_MAIN()
