#include "storage/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace mvd::storage {

namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  int get() const { return fd_; }
  // Closes now and reports the close's own error (a delayed write error can surface here).
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return app_error_from_io(ENOTDIR);
  }
  if (errno != ENOENT) return app_error_from_io(errno);
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status made = create_private_dirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0) {
    if (errno == EEXIST) return {};
    return app_error_from_io(errno);
  }
  // The new folder's entry must reach the disk before files saved inside it can count as saved.
  return fsync_dir(parent.empty() ? std::filesystem::path(".") : parent);
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, Links links) {
  const int follow = links == Links::Refuse ? O_NOFOLLOW : 0;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | follow, kPrivateFileMode));
  if (fd.get() < 0) return app_error_from_io(errno);
  // A file that already existed keeps its old mode through open(); make it private too.
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return app_error_from_io(errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return app_error_from_io(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (int err = fsync_retrying(fd.get()); err != 0) return app_error_from_io(err);
  if (int err = fd.close(); err != 0) return app_error_from_io(err);
  return {};
}

Status fsync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return app_error_from_io(errno);
  if (int err = fsync_retrying(fd.get()); err != 0 && err != EINVAL) return app_error_from_io(err);
  return {};
}

Status write_replacing(const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path tmp = temporary_path(target);
  if (Status written = write_private_file(tmp, text); !written) return written;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return app_error_from_io(errno);
  // The rename is only durable once the folder's entry is on the disk.
  return fsync_dir(target.parent_path());
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return app_error_from_io(errno);
  std::string content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return app_error_from_io(EISDIR);
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return app_error_from_io(errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace mvd::storage
