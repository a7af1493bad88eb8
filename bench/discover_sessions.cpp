// discover_sessions over transcript folders of 100, 1,000 and 10,000 files, each beside its limit
// in the same iteration: a plain listing of the same folder with one stat per entry (ratio: command /
// listing). BM_DiscoverSessions is the whole command through the dispatcher, its answer written;
// BM_DiscoverSessionsBody the listing, filter and sort alone.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/health.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "storage/state.hpp"
#include "support/limits.hpp"

namespace fs = std::filesystem;

namespace {

// One HOME for the run, with a project folder of n transcripts for each n asked for.
struct Fixture {
  fs::path home;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "mvd-bench-discover-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
  }
  ~Fixture() { fs::remove_all(home); }

  static std::string folder_of(int n) { return "/work/bench project " + std::to_string(n); }

  // The transcript folder of n files (made on first use), with times spread over a day.
  const fs::path& transcripts(int n) {
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    fs::path dir = *mvd::commands::transcript_folder(folder_of(n));
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%08x-1b2d-4c3e-9f00-%012x.jsonl", static_cast<unsigned>(i * 2654435761u),
                    static_cast<unsigned>(i));
      fs::path p = dir / name;
      { std::ofstream(p) << "{}\n"; }
      struct timespec t = {1'700'000'000 + (i * 7919) % 100'000, static_cast<long>(i) * 100};
      struct timespec times[2] = {t, t};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    return made.emplace(n, dir).first->second;
  }

  std::map<int, fs::path> made;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A state holding one project whose folder has n transcripts, none of them tracked.
struct Setup {
  explicit Setup(int n) : folder(fixture().transcripts(n)) {
    auto guard = state.lock();
    mvd::Project p;
    p.id = "p1";
    p.folder_path = Fixture::folder_of(n);
    guard->data.projects.push_back(p);
  }
  const fs::path& folder;
  mvd::AppState state;
  mvd::commands::Context context{state, mvd::platform::system_clock(), mvd::platform::system_random(),
                                 mvd::platform::process_environment()};
};

void BM_DiscoverSessions(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Setup setup(n);
  const auto args = *mvd::json::parse_value(R"({"projectId":"p1"})");
  std::size_t bytes = 0;
  mvd::bench::Paired pairs;
  for (auto _ : st) {
    mvd::bench::run_pair(
        st, pairs,
        [&] {
          auto answer = mvd::commands::invoke_dispatcher(setup.context, "discover_sessions", args);
          if (!answer || !answer->ok) st.SkipWithError("discover_sessions failed");
          bytes = answer->json.size();
          benchmark::DoNotOptimize(answer);
        },
        [&] {
          if (mvd::bench::bare_listing_with_stat(setup.folder) != static_cast<std::size_t>(n)) st.SkipWithError("count");
        });
  }
  pairs.report(st);
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_DiscoverSessionsBody(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Setup setup(n);
  mvd::bench::Paired pairs;
  for (auto _ : st) {
    mvd::bench::run_pair(
        st, pairs,
        [&] {
          auto found = mvd::commands::discover_sessions(setup.context, "p1");
          if (!found.ok() || found->size() != static_cast<std::size_t>(n)) st.SkipWithError("wrong answer");
          benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(mvd::bench::bare_listing_with_stat(setup.folder)); });
  }
  pairs.report(st);
}

}  // namespace

BENCHMARK(BM_DiscoverSessions)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverSessionsBody)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
