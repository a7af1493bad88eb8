// The project commands through the dispatcher on profiles of 100, 1,000 and 10,000 projects (20
// sessions and 5 links each): list_projects, one changing command (toggle_favorite, which saves the
// whole document), the save alone, and create_project's duplicate-folder scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/projects.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "state.hpp"
#include "storage/profile_data.hpp"
#include "support/large_document.hpp"

namespace {

using namespace mvd;

constexpr const char* kProfile = "bench-profile";

// A fresh HOME for the whole run, so saves go to real files.
const std::filesystem::path& bench_home() {
  static const bench::BenchHome home;
  return home.dir;
}

// n projects (20 sessions and 5 links each); names of mixed case, some non-ASCII, one in ten a
// favourite, in no particular order.
AppData document(int n) {
  const char* stems[] = {"alpha", "Beta", "Éclair", "zeta", "ΟΔΟΣ", "app", "Straße", "2fa"};
  return bench::large_document(n, {1765000000, 123000000}, [&](Project& project, int p) {
    const int mixed = static_cast<int>((static_cast<std::uint64_t>(p) * 2654435761u) % static_cast<std::uint64_t>(n));
    project.name = std::string(stems[mixed % 8]) + " " + std::to_string(mixed);
    project.folder_path = "/home/user/src/Project-" + std::to_string(p);
    project.description = "A project used to measure the project commands";
    project.favorite = mixed % 10 == 0;
  });
}

// An unlocked profile (no PIN) holding n projects, and a context to call commands with.
struct Setup {
  explicit Setup(int n) {
    bench_home();
    auto guard = state.lock();
    guard->active_profile_id = kProfile;
    guard->data = document(n);
  }
  AppState state;
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
};

json::Value args_of(const std::string& text) {
  auto parsed = json::parse_value(text);
  if (!parsed.ok()) std::abort();
  return std::move(parsed).value();
}

void BM_ListProjects(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  const json::Value args = json::Value::object();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = commands::invoke_dispatcher(setup.context, "list_projects", args);
    if (!answer || !answer->ok) state.SkipWithError("list_projects failed");
    bytes = answer->json.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListProjects)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The body alone (copy and sort, no JSON), to split the list's cost from its answer's writing.
void BM_ListProjectsBody(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<Project> listed = commands::list_projects(setup.state);
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListProjectsBody)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A changing command: find, invert, updated_at, save of the whole document.
void BM_ToggleFavorite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup setup(n);
  // The last project, so the lookup walks the whole list.
  const json::Value args = args_of(R"({"id":"00000000-0000-4000-8000-)" + std::to_string(100000000000 + n - 1) + "\"}");
  for (auto _ : state) {
    auto answer = commands::invoke_dispatcher(setup.context, "toggle_favorite", args);
    if (!answer || !answer->ok) state.SkipWithError("toggle_favorite failed");
    benchmark::DoNotOptimize(answer);
  }
  auto path = bench_home() / ".config" / "Morvathdeck" / "profiles" / kProfile / "data.json";
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ToggleFavorite)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The save inside it, alone: save_app_data of the same document.
void BM_SaveAppData(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  const AppData data = setup.state.lock()->data;
  for (auto _ : state) {
    Status saved = storage::save_app_data(data, std::nullopt, kProfile);
    if (!saved.ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveAppData)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same changing command on a locked profile: everything but the save.
void BM_ToggleFavoriteWithoutSave(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup setup(n);
  setup.state.lock()->active_profile_id.reset();
  const json::Value args = args_of(R"({"id":"00000000-0000-4000-8000-)" + std::to_string(100000000000 + n - 1) + "\"}");
  for (auto _ : state) {
    auto answer = commands::invoke_dispatcher(setup.context, "toggle_favorite", args);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ToggleFavoriteWithoutSave)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// create_project's duplicate-folder scan over every stored folder, answered before any change: a
// folder that exists and is already taken (case and trailing separator differ).
void BM_CreateProjectDuplicate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup setup(n);
  const std::filesystem::path taken = bench_home() / "Taken";
  std::filesystem::create_directories(taken);
  setup.state.lock()->data.projects.back().folder_path = taken.string();
  const json::Value args = args_of(R"({"name":"n","folderPath":")" + (bench_home() / "TAKEN").string() +
                                   R"(/","description":""})");
  // The path must exist for the scan to run: a folder of that spelling too.
  std::filesystem::create_directories(bench_home() / "TAKEN");
  for (auto _ : state) {
    auto answer = commands::invoke_dispatcher(setup.context, "create_project", args);
    if (!answer || answer->ok) state.SkipWithError("expected the duplicate message");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_CreateProjectDuplicate)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
