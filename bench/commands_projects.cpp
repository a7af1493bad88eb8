// The project commands through the dispatcher on profiles of 100, 1,000 and 10,000 projects (20
// sessions and 5 links each): list_projects, one changing command (toggle_favorite, which saves the
// whole document) beside the bare write of the same bytes, the save alone, and create_project's
// duplicate-folder scan. The *Scaling benchmarks put the cost per project at 10,000 projects beside
// the cost per project at 1,000 in the same iterations (ratio 1 is linear).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/projects.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/bounded_read.hpp"
#include "storage/profile_data.hpp"
#include "storage/state.hpp"
#include "support/large_document.hpp"
#include "support/limits.hpp"
#include "support/main.hpp"

namespace {

using namespace mvd;

constexpr const char* kProfile = "bench-profile";

// A fresh HOME for the whole run, so saves go to real files.
const std::filesystem::path& bench_home() {
  static const bench::BenchHome home;
  return home.dir;
}

AppData document(int n) { return bench::project_list_document(n); }

// An unlocked profile (no PIN) holding n projects, and a context to call commands with.
struct Setup {
  explicit Setup(int n, std::string profile = kProfile) : projects(n), profile_id(std::move(profile)) {
    bench_home();
    auto guard = state.lock();
    guard->active_profile_id = profile_id;
    guard->data = document(n);
  }
  std::filesystem::path data_file() const {
    return bench_home() / ".config" / "Morvathdeck" / "profiles" / profile_id / "data.json";
  }
  // toggle_favorite of the last project (the lookup walks the whole list).
  void toggle(benchmark::State& state_of_run) {
    static const json::Value none;
    if (toggle_args.is_null()) {
      auto parsed = json::parse_value(R"({"id":"00000000-0000-4000-8000-)" + std::to_string(100000000000 + projects - 1) + "\"}");
      toggle_args = std::move(parsed).value();
    }
    auto answer = commands::invoke_dispatcher(context, "toggle_favorite", toggle_args);
    if (!answer || !answer->ok) state_of_run.SkipWithError("toggle_favorite failed");
  }
  std::string list(benchmark::State& state_of_run) {
    auto answer = commands::invoke_dispatcher(context, "list_projects", json::Value::object());
    if (!answer || !answer->ok) state_of_run.SkipWithError("list_projects failed");
    return answer ? std::move(answer->json) : std::string();
  }
  // list_projects as the window's bridge calls it: into the string it keeps from call to call,
  // after the room for the envelope's opening, with the envelope's close after it.
  std::size_t list_kept(benchmark::State& state_of_run) {
    static const json::Value none = json::Value::object();
    kept.assign(20, ' ');
    std::optional<bool> ok = commands::invoke_dispatcher_into(context, "list_projects", none, kept);
    if (!ok || !*ok) state_of_run.SkipWithError("list_projects failed");
    kept += '}';
    return kept.size();
  }
  int projects;
  std::string profile_id;
  json::Value toggle_args;
  // The answer memory the bridge keeps (its text and the list's scratch).
  commands::AnswerMemory memory;
  std::string& kept = memory.text;
  AppState state;
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment(), &platform::system_launcher(), &memory.listing};
};

json::Value args_of(const std::string& text) {
  auto parsed = json::parse_value(text);
  if (!parsed.ok()) std::abort();
  return std::move(parsed).value();
}

// list_projects as the window's bridge calls it (answer_bytes counts the envelope too).
void BM_ListProjects(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup setup(n);
  std::size_t bytes = 0;
  std::vector<double> times;
  for (auto _ : state) {
    times.push_back(bench::time_ns([&] { bytes = setup.list_kept(state); }));
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["us_per_project"] = bench::median_of(times) / 1000 / n;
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

// A changing command: find, invert, updated_at, save of the whole document; beside it the bare
// write + fsync + rename + fsync of the folder of the same bytes.
void BM_ToggleFavorite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup setup(n);
  setup.toggle(state);
  const std::string bytes = *storage::read_file(setup.data_file());
  const auto limit_target = setup.data_file().parent_path() / "limit.json";
  bench::Paired pairs;
  for (auto _ : state) {
    bench::run_pair(state, pairs, [&] { setup.toggle(state); }, [&] { bench::bare_replacing_write(limit_target, bytes); });
  }
  pairs.report(state);
  state.counters["us_per_project"] = bench::median_of_ms(pairs) * 1000 / n;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ToggleFavorite)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cost per project of toggle_favorite at 10,000 projects over that at 1,000: one call on the
// large profile beside ten on the small one, in the same iteration. The same for the bare writes of
// the two files (limit_scaling), which shows how much of it is the disk's own.
void BM_ToggleFavoriteScaling(benchmark::State& state) {
  Setup large(10000, "bench-large");
  Setup small(1000, "bench-small");
  large.toggle(state);
  small.toggle(state);
  const std::string large_bytes = *storage::read_file(large.data_file());
  const std::string small_bytes = *storage::read_file(small.data_file());
  const auto large_limit = large.data_file().parent_path() / "limit.json";
  const auto small_limit = small.data_file().parent_path() / "limit.json";
  bench::Paired calls;
  bench::Paired disk;
  for (auto _ : state) {
    bench::run_pair(state, calls, [&] { large.toggle(state); },
                    [&] {
                      for (int i = 0; i < 10; ++i) small.toggle(state);
                    });
    bench::Paired::record(disk, [&] { bench::bare_replacing_write(large_limit, large_bytes); },
                          [&] {
                            for (int i = 0; i < 10; ++i) bench::bare_replacing_write(small_limit, small_bytes);
                          });
  }
  calls.report(state, "per_project_");
  disk.report(state, "limit_per_project_");
}
BENCHMARK(BM_ToggleFavoriteScaling)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Counts what it is given and keeps nothing.
struct CountingSink final : json::Sink {
  std::size_t bytes = 0;
  bool put(char*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

// The stored projects in the answer's order, found from the sorted copy.
std::vector<const Project*> listing(Setup& setup) {
  const std::vector<Project> sorted = commands::list_projects(setup.state);
  auto guard = setup.state.lock();
  std::unordered_map<std::string, const Project*> by_id;
  for (const Project& p : guard->data.projects) by_id.emplace(p.id, &p);
  std::vector<const Project*> order;
  for (const Project& p : sorted) order.push_back(by_id.at(p.id));
  return order;
}

// Reads every byte of a project's records (what writing it must at least read), and answers a
// sum of them so that nothing is left out.
std::uint64_t touch_bytes(const std::string& s) {
  std::uint64_t sum = s.size();
  for (unsigned char c : s) sum += c;
  return sum;
}
std::uint64_t touch_project(const Project& p) {
  std::uint64_t sum = touch_bytes(p.id) + touch_bytes(p.name) + touch_bytes(p.folder_path) +
                      touch_bytes(p.description) + touch_bytes(p.notes) + p.favorite + p.skip_permissions +
                      static_cast<std::uint64_t>(p.created_at.seconds + p.updated_at.seconds);
  if (p.model) sum += touch_bytes(*p.model);
  if (p.color) sum += touch_bytes(*p.color);
  for (const Session& s : p.sessions) {
    sum += touch_bytes(s.id) + touch_bytes(s.session_id) + touch_bytes(s.label) +
           static_cast<std::uint64_t>(s.created_at.seconds + s.last_resumed_at.seconds);
  }
  for (const ReferenceLink& l : p.links) {
    sum += touch_bytes(l.id) + touch_bytes(l.label) + touch_bytes(l.url) + touch_bytes(l.username) +
           touch_bytes(l.password) + touch_bytes(l.other) + static_cast<std::uint64_t>(l.created_at.seconds);
  }
  return sum;
}

// The same for list_projects, called as the window's bridge calls it (into the string it keeps).
// Beside it, in the same iterations:
//   fresh_answer_   the same call answered in a fresh string (the dispatcher's plain form, which
//                   at 58 MB glibc maps anew each time while it reuses the 5.8 MB at 1,000);
//   writing_        writing the same answer from the same records into a sink that keeps nothing;
//   fresh_memory_   taking fresh memory of the answer's size from the allocator and touching it;
//   bare_listing_   the bare memory cost of the same bytes: reading every byte of the records in
//                   listing order and copying the answer's size into memory kept between calls;
//   bare_stored_    the same reading in stored order (the records lie in memory in that order);
//   answer_copy_    the copy alone.
// The bare measures show how much of the ratio is the memory hierarchy's own: at 1,000 projects the
// records and the answer stay in the caches across the ten calls, at 10,000 they do not.
void BM_ListProjectsScaling(benchmark::State& state) {
  Setup large(10000, "bench-large");
  Setup small(1000, "bench-small");
  const std::size_t large_bytes = large.list(state).size();
  const std::size_t small_bytes = small.list(state).size();
  const std::vector<const Project*> large_order = listing(large);
  const std::vector<const Project*> small_order = listing(small);
  std::vector<const Project*> large_stored, small_stored;
  for (const Project& p : large.state.lock()->data.projects) large_stored.push_back(&p);
  for (const Project& p : small.state.lock()->data.projects) small_stored.push_back(&p);
  auto write_to_sink = [](const std::vector<const Project*>& order) {
    CountingSink sink;
    json::Writer w(json::Form::Command, sink);
    w.begin_array();
    for (const Project* p : order) json::Codec<Project>::write(w, *p);
    w.end_array();
    w.finish();
    benchmark::DoNotOptimize(sink.bytes);
  };
  auto fresh_memory = [](std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    text.resize(bytes);  // touches every page
    benchmark::DoNotOptimize(text.data());
  };
  // Kept between calls like the bridge's string; the source is an answer of each size.
  const std::string large_source = large.list(state), small_source = small.list(state);
  std::string large_copy(large_bytes, ' '), small_copy(small_bytes, ' ');
  auto copy_answer = [](const std::string& from, std::string& to) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  };
  auto touch = [](const std::vector<const Project*>& order) {
    std::uint64_t sum = 0;
    for (const Project* p : order) sum += touch_project(*p);
    benchmark::DoNotOptimize(sum);
  };
  bench::Paired calls, fresh, writing, memory, bare_listing, bare_stored, answer_copy;
  for (auto _ : state) {
    bench::run_pair(state, calls, [&] { benchmark::DoNotOptimize(large.list_kept(state)); },
                    [&] {
                      for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(small.list_kept(state));
                    });
    bench::Paired::record(fresh, [&] { benchmark::DoNotOptimize(large.list(state)); },
                          [&] {
                            for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(small.list(state));
                          });
    bench::Paired::record(writing, [&] { write_to_sink(large_order); },
                          [&] {
                            for (int i = 0; i < 10; ++i) write_to_sink(small_order);
                          });
    bench::Paired::record(memory, [&] { fresh_memory(large_bytes); },
                          [&] {
                            for (int i = 0; i < 10; ++i) fresh_memory(small_bytes);
                          });
    bench::Paired::record(bare_listing,
                          [&] {
                            touch(large_order);
                            copy_answer(large_source, large_copy);
                          },
                          [&] {
                            for (int i = 0; i < 10; ++i) {
                              touch(small_order);
                              copy_answer(small_source, small_copy);
                            }
                          });
    bench::Paired::record(bare_stored,
                          [&] {
                            touch(large_stored);
                            copy_answer(large_source, large_copy);
                          },
                          [&] {
                            for (int i = 0; i < 10; ++i) {
                              touch(small_stored);
                              copy_answer(small_source, small_copy);
                            }
                          });
    bench::Paired::record(answer_copy, [&] { copy_answer(large_source, large_copy); },
                          [&] {
                            for (int i = 0; i < 10; ++i) copy_answer(small_source, small_copy);
                          });
  }
  calls.report(state, "per_project_");
  fresh.report(state, "fresh_answer_");
  writing.report(state, "writing_");
  memory.report(state, "fresh_memory_");
  bare_listing.report(state, "bare_listing_");
  bare_stored.report(state, "bare_stored_");
  answer_copy.report(state, "answer_copy_");
}
BENCHMARK(BM_ListProjectsScaling)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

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

MORVATHDECK_BENCHMARK_MAIN()
