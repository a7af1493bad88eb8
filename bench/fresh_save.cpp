// The first save of a fresh process, as the call harness makes it: every measurement starts this
// program anew (a fresh process, exec'd), which opens the profile as unlock_profile does (reads and
// parses data.json; for a protected profile reads the envelope and decrypts it with the PIN), then
// times its first toggle_favorite, which saves the whole document, beside the bare write + fsync +
// rename + fsync of the folder of the same bytes, the two in alternating order from one process to
// the next. Profiles of 100, 1,000 and 10,000 projects, plain and protected; ratio: save / limit.
//
//   bench_fresh_save [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/bounded_read.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/state.hpp"
#include "support/large_document.hpp"
#include "support/limits.hpp"
#include "support/main.hpp"

extern char** environ;

namespace {

using namespace mvd;

constexpr const char* kProfile = "fresh-profile";
constexpr const char* kPin = "2468";

std::string last_project_id(int n) { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + n - 1); }

// In the fresh process: open the profile, then time the first save beside its limit. Prints
// "<save ns> <limit ns>".
int child(int n, bool encrypted, bool limit_first) {
  AppState state;
  {
    auto guard = state.lock();
    guard->active_profile_id = kProfile;
    if (encrypted) {
      auto file = storage::read_encrypted_file(kProfile);
      if (!file) return 2;
      auto opened = storage::decrypt_app_data(*file, kPin);
      if (!opened.ok()) return 3;
      guard->data = std::move(opened->data);
      guard->profile_key = std::move(opened->key);
    } else {
      auto data = storage::load_plain_app_data(kProfile);
      if (!data.ok()) return 4;
      guard->data = std::move(*data);
    }
  }
  const std::filesystem::path file = *storage::profile_data_path(kProfile);
  const std::string bytes = *storage::read_file(file);
  const auto limit_target = file.parent_path() / "limit.json";
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
  const json::Value args = *json::parse_value(R"({"id":")" + last_project_id(n) + "\"}");
  bool ok = true;
  auto save = [&] {
    auto answer = commands::invoke_dispatcher(context, "toggle_favorite", args);
    ok = answer && answer->ok;
  };
  auto limit = [&] { bench::bare_replacing_write(limit_target, bytes); };
  double save_ns = 0;
  double limit_ns = 0;
  if (limit_first) {
    limit_ns = bench::time_ns(limit);
    save_ns = bench::time_ns(save);
  } else {
    save_ns = bench::time_ns(save);
    limit_ns = bench::time_ns(limit);
  }
  if (!ok) return 5;
  std::printf("%.0f %.0f\n", save_ns, limit_ns);
  return 0;
}

// Starts this program as a child measurement and reads its two times.
bool run_child(int n, bool encrypted, bool limit_first, double& save_ns, double& limit_ns) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> words = {self, "--fresh-child", std::to_string(n), encrypted ? "1" : "0",
                                    limit_first ? "1" : "0"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  std::string text;
  char buf[256];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return std::sscanf(text.c_str(), "%lf %lf", &save_ns, &limit_ns) == 2;
}

AppData document(int n) {
  const text::Instant t{1765000000, 123000000};
  return bench::large_document(n, t, [&](Project& project, int p) {
    project.name = "Project " + std::to_string(p);
    project.folder_path = "/home/user/src/project-" + std::to_string(p);
    project.description = "A project used to measure the first save of a process";
    project.last_launched_at = t;
  });
}

void first_save(benchmark::State& state, bool encrypted) {
  const int n = static_cast<int>(state.range(0));
  bench::BenchHome home;  // inherited by the children through HOME and XDG_CONFIG_HOME
  std::optional<ProfileKey> key;
  if (encrypted) {
    auto made = storage::new_profile_key(kPin);
    if (!made.ok()) {
      state.SkipWithError("no key");
      return;
    }
    key = std::move(*made);
  }
  if (!storage::save_app_data(document(n), key, kProfile).ok()) {
    state.SkipWithError("the profile could not be made");
    return;
  }
  bench::Paired pairs;
  for (auto _ : state) {
    double save_ns = 0;
    double limit_ns = 0;
    if (!run_child(n, encrypted, bench::Paired::limit_first(pairs.size()), save_ns, limit_ns)) {
      state.SkipWithError("the child measurement failed");
      break;
    }
    state.SetIterationTime(save_ns / 1e9);
    pairs.add(save_ns, limit_ns);
  }
  pairs.report(state);
}

void BM_FirstSavePlain(benchmark::State& state) { first_save(state, false); }
void BM_FirstSaveEncrypted(benchmark::State& state) { first_save(state, true); }

BENCHMARK(BM_FirstSavePlain)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSaveEncrypted)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--fresh-child") == 0) {
    if (!bench::set_up_library()) return 6;
    return child(std::atoi(argv[2]), std::strcmp(argv[3], "1") == 0, std::strcmp(argv[4], "1") == 0);
  }
  return bench::run_benchmarks(argc, argv);
}
