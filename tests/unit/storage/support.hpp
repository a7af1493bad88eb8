#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/services.hpp"

namespace mvd::storage::testing {

// Bytes 0, 1, 2, ... (continuing across calls), so sealed files are reproducible.
class CountingRandom : public platform::Random {
 public:
  explicit CountingRandom(std::uint8_t first = 0) : next_(first) {}
  void fill(std::uint8_t* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) out[i] = next_++;
  }

 private:
  std::uint8_t next_;
};

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(text::Instant now) : now_(now) {}
  text::Instant now_utc() override { return now_; }
  std::chrono::steady_clock::time_point monotonic_now() override { return {}; }

 private:
  text::Instant now_;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(MORVATHDECK_FIXTURES_DIR) / "storage" / name;
}

}  // namespace mvd::storage::testing
