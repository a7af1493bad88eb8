#include "storage/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace mvd::storage {

namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;
// How much a FileOutput takes before it starts the disk's write-out of it.
constexpr std::uint64_t kWriteOutStep = 1024 * 1024;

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

// Writes every byte; answers 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Removes a temporary file on every path out, unless it was renamed into place.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::string path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) (void)::unlink(path_.c_str());
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

AppError not_a_regular_file() { return app_error_from_io_message(std::string(kNotARegularFile)); }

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
  // Without blocking: a FIFO with no reader would otherwise hold the open forever.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | follow, kPrivateFileMode));
  if (fd.get() < 0) {
    // What a FIFO without a reader, or a socket, answers to a non-blocking open for writing.
    if (errno == ENXIO) return not_a_regular_file();
    return app_error_from_io(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file();
  // A file that already existed keeps its old mode through open(); make it private too.
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return app_error_from_io(errno);
  if (int err = write_all(fd.get(), bytes); err != 0) return app_error_from_io(err);
  if (int err = fsync_retrying(fd.get()); err != 0) return app_error_from_io(err);
  if (int err = fd.close(); err != 0) return app_error_from_io(err);
  return {};
}

Status make_private_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return app_error_from_io(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file();
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return app_error_from_io(errno);
  return {};
}

Status make_private_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return app_error_from_io(errno);
  if (::fchmod(fd.get(), kPrivateDirMode) != 0) return app_error_from_io(errno);
  return {};
}

Status fsync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return app_error_from_io(errno);
  if (int err = fsync_retrying(fd.get()); err != 0 && err != EINVAL) return app_error_from_io(err);
  return {};
}

Status FileOutput::write(std::string_view bytes) {
  if (int err = write_all(fd_, bytes); err != 0) return app_error_from_io(err);
  written_ += bytes.size();
  if (written_ - handed_to_disk_ >= kWriteOutStep) {
    // Only starts the write-out: the final fsync still waits for it and reports its errors.
    (void)::sync_file_range(fd_, static_cast<off_t>(handed_to_disk_), static_cast<off_t>(written_ - handed_to_disk_),
                            SYNC_FILE_RANGE_WRITE);
    handed_to_disk_ = written_;
  }
  return {};
}

Status write_replacing_with(const std::filesystem::path& target, const std::function<Status(FileOutput&)>& produce) {
  // A temporary file of this write's own: exclusive creation under a random name, mode 0600.
  std::string tmp = temporary_path(target).string() + "-XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return app_error_from_io(errno);
  RemoveUnlessKept temporary(tmp);
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return app_error_from_io(errno);
  FileOutput out(fd.get());
  if (Status made = produce(out); !made) return made;
  if (int err = fsync_retrying(fd.get()); err != 0) return app_error_from_io(err);
  if (int err = fd.close(); err != 0) return app_error_from_io(err);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return app_error_from_io(errno);
  temporary.keep();
  // The fixed temporary name of earlier versions is nobody's any more; a crash left it behind.
  (void)::unlink(temporary_path(target).c_str());
  // The rename is only durable once the folder's entry is on the disk.
  return fsync_dir(target.parent_path());
}

Status write_replacing(const std::filesystem::path& target, std::string_view text) {
  return write_replacing_with(target, [&](FileOutput& out) { return out.write(text); });
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Without blocking, so that a FIFO is refused below instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return app_error_from_io(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
  if (S_ISDIR(st.st_mode)) return app_error_from_io(EISDIR);
  // A device such as /dev/zero never ends; only regular files are stored files.
  if (!S_ISREG(st.st_mode)) return not_a_regular_file();
  std::string content;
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
