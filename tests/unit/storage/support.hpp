#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/fakes.hpp"

namespace mvd::storage::testing {

using ::mvd::testing::CountingRandom;
using ::mvd::testing::FixedClock;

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

// The temporary files of replacing writes to `target` that lie beside it, by name.
inline std::vector<std::string> temporary_files(const std::filesystem::path& target) {
  std::vector<std::string> names;
  const std::string stem = target.filename().string() + ".tmp";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem, 0) == 0) names.push_back(name);
  }
  return names;
}

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(MORVATHDECK_FIXTURES_DIR) / "storage" / name;
}

}  // namespace mvd::storage::testing
