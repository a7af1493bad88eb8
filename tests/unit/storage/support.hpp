#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// One version of a file as a reader sees it: which file it is (its inode) and its bytes, read
// through one descriptor so that the two belong together. None while there is no file.
struct FileVersion {
  ino_t inode = 0;
  std::string content;
};

inline std::optional<FileVersion> read_version(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileVersion version;
  struct stat st {};
  if (::fstat(fd, &st) == 0) version.inode = st.st_ino;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    version.content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return version;
}

// How long a test waits for something another process does on the disk: long enough for a slow
// disk on a loaded machine, only reached when what is awaited never comes.
inline constexpr std::chrono::seconds kDiskWaitLimit{120};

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
