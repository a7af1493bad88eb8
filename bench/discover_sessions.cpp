// discover_sessions over a transcript folder of 10,000 files, beside a plain listing of the same
// folder with one stat per entry: the command should cost about what the listing costs.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/health.hpp"
#include "platform/services.hpp"
#include "state.hpp"
#include "text/unicode.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10'000;
constexpr const char* kFolder = "/work/bench project";

struct Fixture {
  fs::path home;
  fs::path transcripts;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "mvd-bench-discover-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    transcripts = home / ".claude" / "projects" / mvd::text::transcript_folder_name(kFolder);
    fs::create_directories(transcripts);
    for (int i = 0; i < kFiles; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%08x-1b2d-4c3e-9f00-%012x.jsonl", static_cast<unsigned>(i * 2654435761u),
                    static_cast<unsigned>(i));
      fs::path p = transcripts / name;
      { std::ofstream(p) << "{}\n"; }
      struct timespec t = {1'700'000'000 + (i * 7919) % 100'000, static_cast<long>(i) * 100};
      struct timespec times[2] = {t, t};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
  }
  ~Fixture() { fs::remove_all(home); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DiscoverSessions(benchmark::State& st) {
  fixture();
  mvd::AppState state;
  {
    auto guard = state.lock();
    mvd::Project p;
    p.id = "p1";
    p.folder_path = kFolder;
    guard->data.projects.push_back(p);
  }
  mvd::commands::Context context{state, mvd::platform::system_clock(), mvd::platform::system_random(),
                                 mvd::platform::process_environment()};
  for (auto _ : st) {
    auto found = mvd::commands::discover_sessions(context, "p1");
    if (!found.ok() || found->size() != kFiles) st.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(found);
  }
  st.SetItemsProcessed(st.iterations() * kFiles);
}

void BM_PlainListingWithStat(benchmark::State& st) {
  const fs::path& folder = fixture().transcripts;
  for (auto _ : st) {
    std::vector<std::pair<std::string, struct timespec>> entries;
    DIR* dir = ::opendir(folder.c_str());
    int fd = ::dirfd(dir);
    while (struct dirent* e = ::readdir(dir)) {
      struct stat s {};
      if (e->d_name[0] == '.' || ::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.emplace_back(e->d_name, s.st_mtim);
    }
    ::closedir(dir);
    if (entries.size() != kFiles) st.SkipWithError("wrong count");
    benchmark::DoNotOptimize(entries);
  }
  st.SetItemsProcessed(st.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_PlainListingWithStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverSessions)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
