// list_projects at 10,000 projects (20 sessions and 5 links each) through the call harness
// (morvathdeck-call, a process of its own fed through a pipe), beside the same call made as the
// window's bridge makes it (into a string kept from call to call) in the same iterations. The ratio
// is the harness's cost over the window's: the harness's writing of the 58 MB answer into the pipe
// is part of it, this client's reading of it is not (it is moved on to /dev/null uncopied).
//
// Both sides run on one CPU. Across CPUs, every hand-over of the pipe's 1 MiB between the writer and
// the reader wakes the other CPU; on a virtual machine those wake-ups cost from 7 to 20 ms over the
// whole answer, varying from run to run by more than the difference measured, and a process that
// moves between CPUs loses its caches on either side. On one CPU the figure is the work each does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/registry.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"
#include "support/large_document.hpp"
#include "support/limits.hpp"
#include "text/uninitialized.hpp"

namespace {

using namespace mvd;

constexpr int kProjects = 10000;
constexpr const char* kProfile = "6f1c2a8e-4d3b-4c5a-9e7f-0a1b2c3d4e5f";

// The harness on a HOME that holds one profile without a PIN, unlocked by the first call.
class HarnessProcess {
 public:
  HarnessProcess() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) bench::fail_hard("pipe");
    // Fewer round trips through the kernel for the large answer.
    (void)::fcntl(from_child[0], F_SETPIPE_SZ, 1 << 20);
    pid_ = ::fork();
    if (pid_ < 0) bench::fail_hard("fork");
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl(MORVATHDECK_CALL_PATH, "morvathdeck-call", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
    null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_ < 0) bench::fail_hard("/dev/null");
  }
  ~HarnessProcess() {
    ::close(to_);
    ::close(from_);
    ::close(null_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  // Sends one call and reads its answer line into `line`; whether it is ok.
  bool call(std::string_view text, std::string& line) {
    send(text);
    line.clear();
    for (;;) {
      if (line.capacity() - line.size() < kChunk) line.reserve(line.capacity() * 2 + kChunk);
      const std::size_t had = line.size();
      text::resize_uninitialized(line, line.capacity());
      const ssize_t n = ::read(from_, line.data() + had, line.size() - had);
      if (n <= 0) bench::fail_hard("read from the harness");
      line.resize(had + static_cast<std::size_t>(n));
      if (line.back() == '\n') break;
    }
    return line.starts_with("ok ");
  }

  // Sends one call whose answer is known to take `bytes` and takes the answer off the pipe without
  // copying it (to /dev/null), as a client that does not read it would; the line's last byte is
  // read to see that it ends there. Whether it did.
  bool call_discarding(std::string_view text, std::size_t bytes) {
    send(text);
    for (std::size_t left = bytes - 1; left > 0;) {
      const ssize_t n = ::splice(from_, nullptr, null_, nullptr, left, SPLICE_F_MOVE);
      if (n <= 0) bench::fail_hard("splice from the harness");
      left -= static_cast<std::size_t>(n);
    }
    char last = 0;
    return ::read(from_, &last, 1) == 1 && last == '\n';
  }

 private:
  void send(std::string_view text) {
    std::string request(text);
    request += '\n';
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::write(to_, request.data() + sent, request.size() - sent);
      if (n <= 0) bench::fail_hard("write to the harness");
      sent += static_cast<std::size_t>(n);
    }
  }

  static constexpr std::size_t kChunk = 1 << 20;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int null_ = -1;
};

void BM_ListProjectsThroughHarness(benchmark::State& state) {
  static const bench::BenchHome home;
  const AppData data = bench::project_list_document(kProjects);
  ProfilesRegistry registry;
  registry.profiles.push_back(ProfileMeta{kProfile, "Bench", "#3B82F6", false, {1765000000, 0}, {1765000000, 0}, false});
  if (!storage::save_profiles_registry(registry).ok() || !storage::save_app_data(data, std::nullopt, kProfile).ok()) {
    state.SkipWithError("cannot write the profile");
    return;
  }

  // The harness, forked below, inherits the mask.
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(static_cast<unsigned>(std::max(::sched_getcpu(), 0)), &one_cpu);
  if (::sched_setaffinity(0, sizeof one_cpu, &one_cpu) != 0) {
    state.SkipWithError("cannot keep the benchmark on one CPU");
    return;
  }

  HarnessProcess harness;
  std::string line;
  if (!harness.call(std::string("unlock_profile {\"profileId\":\"") + kProfile + "\",\"pin\":null}", line)) {
    state.SkipWithError(("unlock_profile failed: " + line).c_str());
    return;
  }

  // The window's path on the same document, in this process.
  AppState window_state;
  {
    auto guard = window_state.lock();
    guard->active_profile_id = kProfile;
    guard->data = data;
  }
  // The bridge's answer memory: the kept text and the project list's scratch.
  commands::AnswerMemory memory;
  commands::Context context{window_state, platform::system_clock(), platform::system_random(),
                            platform::process_environment(), &platform::system_launcher(), &memory.listing};
  const json::Value none = json::Value::object();
  std::string& kept = memory.text;
  bool failed = false;
  // Both sides start with their answer memory taken, as after a first call.
  auto list_kept = [&] {
    kept.assign(20, ' ');
    std::optional<bool> ok = commands::invoke_dispatcher_into(context, "list_projects", none, kept);
    failed |= !ok || !*ok;
    kept += '}';
    benchmark::DoNotOptimize(kept.data());
  };
  list_kept();

  if (!harness.call("list_projects", line)) {
    state.SkipWithError(("list_projects failed: " + line).c_str());
    return;
  }
  const std::size_t answer_bytes = line.size();

  bench::Paired pairs;
  for (auto _ : state) {
    bench::run_pair(
        state, pairs, [&] { failed |= !harness.call_discarding("list_projects", answer_bytes); },
        list_kept);
  }
  if (failed) state.SkipWithError("list_projects failed");
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  pairs.report(state);
}
BENCHMARK(BM_ListProjectsThroughHarness)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
