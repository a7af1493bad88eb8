#pragma once

// What a measure is compared with in the same run: its limit (the disk's own cost of the same bytes,
// a plain folder listing), timed beside it, alternately before and after it so that neither always
// finds the disk or the caches in the other's wake; and the counters that report both and their
// ratio, with its spread over the iterations.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvd::bench {

// Nanoseconds that one call of f takes.
template <class F>
double time_ns(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

inline void fail_hard(const char* what) {
  std::perror(what);
  std::abort();
}

// The bare replacing write of `bytes` to `target`: write to a temporary file, fsync, rename over the
// target, fsync the folder. What a save cannot do without.
inline void bare_replacing_write(const std::filesystem::path& target, std::string_view bytes) {
  const std::string tmp = target.string() + ".bare-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail_hard("open");
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) fail_hard("write");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail_hard("fsync");
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail_hard("rename");
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) fail_hard("fsync folder");
  ::close(dir);
}

// A plain listing of a folder with one stat per entry: what a discovery cannot do without.
inline std::size_t bare_listing_with_stat(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, struct timespec>> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) fail_hard("opendir");
  const int fd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    struct stat s {};
    if (e->d_name[0] == '.' || ::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(e->d_name, s.st_mtim);
  }
  ::closedir(dir);
  benchmark::DoNotOptimize(entries);
  return entries.size();
}

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pairs of (measure, limit) times, one pair per iteration.
class Paired {
 public:
  void add(double measure_ns, double limit_ns) {
    measure_.push_back(measure_ns);
    limit_.push_back(limit_ns);
    ratio_.push_back(measure_ns / limit_ns);
  }
  // Which of the two runs first in iteration i.
  static bool limit_first(std::size_t i) { return i % 2 == 1; }
  // Times both in the order of the next iteration and records the pair.
  template <class Measure, class Limit>
  static void record(Paired& pairs, Measure&& measure, Limit&& limit) {
    double m = 0;
    double l = 0;
    if (limit_first(pairs.size())) {
      l = time_ns(limit);
      m = time_ns(measure);
    } else {
      m = time_ns(measure);
      l = time_ns(limit);
    }
    pairs.add(m, l);
  }
  double median_measure_ms() const { return median_of(measure_) / 1e6; }
  std::size_t size() const { return ratio_.size(); }
  double last_measure_ns() const { return measure_.back(); }

  // Counters: the medians of both (ms), the median ratio and its smallest and greatest value.
  void report(benchmark::State& state, const std::string& prefix = "") const {
    if (ratio_.empty()) return;
    state.counters[prefix + "ms"] = median_of(measure_) / 1e6;
    state.counters[prefix + "limit_ms"] = median_of(limit_) / 1e6;
    state.counters[prefix + "ratio"] = median_of(ratio_);
    state.counters[prefix + "ratio_min"] = *std::min_element(ratio_.begin(), ratio_.end());
    state.counters[prefix + "ratio_max"] = *std::max_element(ratio_.begin(), ratio_.end());
  }

 private:
  std::vector<double> measure_, limit_, ratio_;
};

// Runs measure and limit in the order of iteration i, records the pair and makes the measure the
// iteration's manual time.
template <class Measure, class Limit>
void run_pair(benchmark::State& state, Paired& pairs, Measure&& measure, Limit&& limit) {
  Paired::record(pairs, measure, limit);
  state.SetIterationTime(pairs.last_measure_ns() / 1e9);
}

inline double median_of_ms(const Paired& pairs) { return pairs.median_measure_ms(); }

}  // namespace mvd::bench
