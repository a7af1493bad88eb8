#include "storage/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "storage/backup.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;
// How much a FileOutput takes before it starts the disk's write-out of it.
constexpr std::uint64_t kWriteOutStep = 1024 * 1024;
// A text larger than this is written by a thread of its own, in pieces of this size.
constexpr std::size_t kPipelinePiece = 256 * 1024;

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
  // The path is not copied: making the guard never fails for want of memory.
  explicit RemoveUnlessKept(const std::string& path) : path_(path) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) (void)::unlink(path_.c_str());
  }
  void keep() { kept_ = true; }

 private:
  const std::string& path_;
  bool kept_ = false;
};

AppError not_a_regular_file() { return app_error_from_io_message(std::string(kNotARegularFile)); }
AppError file_too_large() { return app_error_from_io_message(std::string(kFileTooLarge)); }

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

// Starts the disk's write-out of the bytes written since the last start, once a MiB has come. Only
// starts it: the final fsync still waits for it and reports its errors.
void start_write_out(int fd, std::uint64_t written, std::uint64_t& handed_to_disk) {
  if (written - handed_to_disk < kWriteOutStep) return;
  (void)::sync_file_range(fd, static_cast<off_t>(handed_to_disk), static_cast<off_t>(written - handed_to_disk),
                          SYNC_FILE_RANGE_WRITE);
  handed_to_disk = written;
}

// The pieces of a large text, written to the file in order by a thread of their own: the producer
// fills one piece while the thread writes those it has handed over.
struct FileOutput::Pipeline {
  static constexpr std::size_t kPieces = 4;

  explicit Pipeline(int file) : fd(file), memory(new char[kPieces * kPipelinePiece]) {}

  char* piece(std::size_t i) { return memory.get() + i * kPipelinePiece; }

  // Producer: appends bytes to the piece being filled, handing over each one that is full.
  int feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(kPipelinePiece - filled, bytes.size());
      std::memcpy(piece(filling) + filled, bytes.data(), n);
      filled += n;
      bytes.remove_prefix(n);
      if (filled == kPipelinePiece) {
        if (int err = hand_over(); err != 0) return err;
      }
    }
    return 0;
  }

  int hand_over() {
    std::unique_lock<std::mutex> lock(mutex);
    if (error != 0) return error;
    sizes[filling] = filled;
    ++queued;
    changed.notify_all();
    changed.wait(lock, [&] { return queued < kPieces || error != 0; });
    if (error != 0) return error;
    filling = (filling + 1) % kPieces;
    filled = 0;
    return 0;
  }

  // Producer: hands over the last piece and waits until everything is written (or, when
  // `abandon`, only until the thread has stopped). Answers the first write error.
  int end(bool abandon) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (abandon && error == 0) error = ECANCELED;  // the thread writes nothing more
      if (error == 0 && filled > 0) {
        sizes[filling] = filled;
        ++queued;
      }
      ending = true;
      changed.notify_all();
    }
    thread.join();
    return error;
  }

  // The thread.
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return queued > 0 || ending; });
      if (queued == 0) return;
      const std::size_t i = next_to_write;
      const bool skip = error != 0;
      lock.unlock();
      int err = 0;
      if (!skip) {
        err = write_all(fd, std::string_view(piece(i), sizes[i]));
        written += sizes[i];
        start_write_out(fd, written, handed_to_disk);
      }
      lock.lock();
      if (err != 0 && error == 0) error = err;
      next_to_write = (i + 1) % kPieces;
      --queued;
      changed.notify_all();
    }
  }

  const int fd;
  std::unique_ptr<char[]> memory;
  std::array<std::size_t, kPieces> sizes{};
  std::size_t filling = 0;  // the piece the producer fills, and how much it holds
  std::size_t filled = 0;
  std::size_t next_to_write = 0;  // the oldest piece handed over
  std::size_t queued = 0;         // pieces handed over and not yet written
  bool ending = false;
  int error = 0;  // errno of the first failed write
  std::uint64_t written = 0;
  std::uint64_t handed_to_disk = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
};

FileOutput::FileOutput(int fd) : fd_(fd) {}

FileOutput::~FileOutput() {
  if (pipeline_) (void)pipeline_->end(true);
}

int FileOutput::write_now(std::string_view bytes) {
  if (int err = write_all(fd_, bytes); err != 0) return err;
  written_ += bytes.size();
  start_write_out(fd_, written_, handed_to_disk_);
  return 0;
}

Status FileOutput::write(std::string_view bytes) {
  if (pipeline_) {
    if (int err = pipeline_->feed(bytes); err != 0) return app_error_from_io(err);
    return {};
  }
  if (pending_.size() + bytes.size() <= kPipelinePiece) {
    pending_.append(bytes);
    return {};
  }
  if (pending_.empty()) {
    // A large text given whole: nothing to overlap with, so written at once.
    if (int err = write_now(bytes); err != 0) return app_error_from_io(err);
    return {};
  }
  // The text has grown large: from here on a thread writes it while the rest is made.
  try {
    auto pipeline = std::make_unique<Pipeline>(fd_);
    pipeline->thread = std::thread([p = pipeline.get()] { p->run(); });
    pipeline_ = std::move(pipeline);
  } catch (const std::exception&) {
    // No thread to be had: write as it comes.
    if (int err = write_now(pending_); err != 0) return app_error_from_io(err);
    pending_.clear();
    if (int err = write_now(bytes); err != 0) return app_error_from_io(err);
    return {};
  }
  int err = pipeline_->feed(pending_);
  pending_.clear();
  pending_.shrink_to_fit();
  if (err == 0) err = pipeline_->feed(bytes);
  if (err != 0) return app_error_from_io(err);
  return {};
}

Status FileOutput::finish() {
  if (pipeline_) {
    const int err = pipeline_->end(false);
    pipeline_.reset();
    if (err != 0) return app_error_from_io(err);
  }
  if (!pending_.empty()) {
    if (int err = write_now(pending_); err != 0) return app_error_from_io(err);
    pending_.clear();
  }
  return {};
}

namespace {

int flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The last six characters of a temporary name, as mkostemp makes them.
bool is_random_suffix(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// The mkostemp template of a replacing write's temporary: "<target>.tmp-XXXXXX". Where that name
// would be longer than the folder allows, the target's name is cut first (at a character's start),
// so that a destination whose own name fits always gets a temporary.
std::string temporary_template(const std::filesystem::path& target) {
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  const std::filesystem::path parent = target.parent_path();
  const long name_max = ::pathconf(parent.empty() ? "." : parent.c_str(), _PC_NAME_MAX);
  const std::size_t limit = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  const std::size_t room = limit > kSuffix.size() ? limit - kSuffix.size() : 1;
  std::string name = target.filename().string();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return (parent / (name + std::string(kSuffix))).string();
}

}  // namespace

#ifdef MORVATHDECK_TEST_HOOKS
void (*after_file_step)(const std::filesystem::path& path) = nullptr;
#endif

Status rename_step(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return app_error_from_io(errno);
  file_step_done(to);
  return {};
}

// Writes through a temporary file of its own beside the target: exclusive creation under a random
// name, mode 0600, an exclusive flock held until the rename, so that remove_stale_temporaries
// never takes a file that a running writer still fills.
Status detail::replace_through_temporary(const std::filesystem::path& target,
                                         const std::function<Status(FileOutput&)>& produce, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  const std::filesystem::path folder = target.parent_path();
  for (;;) {
    std::string tmp = temporary_template(target);
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return app_error_from_io(errno);
    RemoveUnlessKept temporary(tmp);
    if (int err = flock_retrying(fd.get(), LOCK_EX); err != 0) return app_error_from_io(err);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
    if (st.st_nlink == 0) {
      // A sweep took the file between its creation and the lock: the name is no longer ours.
      temporary.keep();
      continue;
    }
    if (::fchmod(fd.get(), kPrivateFileMode) != 0) return app_error_from_io(errno);
    FileOutput out(fd.get());
    if (Status made = produce(out); !made) return made;
    if (Status written = out.finish(); !written) return written;
    if (int err = fsync_retrying(fd.get()); err != 0) return app_error_from_io(err);
    // The lock lasts while any descriptor of the file is open: a second one keeps it through the
    // rename, so that the close (whose error counts) can still come before it.
    Fd lock_holder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (lock_holder.get() < 0) return app_error_from_io(errno);
    if (int err = fd.close(); err != 0) return app_error_from_io(err);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return app_error_from_io(errno);
    temporary.keep();
    if (in_place != nullptr) *in_place = true;
    // The rename is only durable once the folder's entry is on the disk.
    Status durable = fsync_dir(folder);
    if (durable) file_step_done(target);
    return durable;
  }
}

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kFixed = ".tmp";  // the fixed suffix of earlier versions
  constexpr std::string_view kStem = ".tmp-";
  const auto is_stored_name = [](std::string_view stored) {
    return stored == "data.json" || stored == "profiles.json" || is_backup_name(stored);
  };
  if (name.ends_with(kFixed)) return is_stored_name(name.substr(0, name.size() - kFixed.size()));
  if (name.size() <= kStem.size() + 6 || !is_random_suffix(name.substr(name.size() - 6))) return false;
  const std::string_view stem = name.substr(0, name.size() - 6);
  return stem.ends_with(kStem) && is_stored_name(stem.substr(0, stem.size() - kStem.size()));
}

namespace {

// A folder's listing, closed at the end of its scope.
class Listing {
 public:
  explicit Listing(const std::filesystem::path& dir) : dir_(::opendir(dir.c_str())) {}
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

Outcome<std::vector<std::string>, int> folder_names(const std::filesystem::path& dir) {
  Listing listing(dir);
  if (listing.get() == nullptr) return errno;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return errno;
  return names;
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  Outcome<std::vector<std::string>, int> listed = folder_names(dir);
  if (!listed) return;
  std::vector<std::string> names;
  for (std::string& name : *listed) {
    if (is_temporary_name(name)) names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) continue;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A running writer holds its temporary locked until it has renamed it into place.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    (void)::unlink(path.c_str());
  }
}

Status write_replacing_with(const std::filesystem::path& target, const std::function<Status(FileOutput&)>& produce,
                            bool* in_place) {
  // Made before the write: once the new text is in place nothing may fail for want of memory.
  const std::filesystem::path fixed_temporary = temporary_path(target);
  const std::filesystem::path folder = target.parent_path();
  if (Status written = detail::replace_through_temporary(target, produce, in_place); !written) return written;
  (void)::unlink(fixed_temporary.c_str());
  // What killed writers left in the program's own folder (the fixed temporary name of earlier
  // versions among them) would otherwise stay there for ever, in the clear. Best effort: the
  // sweep's own memory running out leaves them for the next one.
  try {
    remove_stale_temporaries(folder);
  } catch (const std::exception&) {
  }
  return {};
}

Status write_replacing(const std::filesystem::path& target, std::string_view text, bool* in_place) {
  return write_replacing_with(
      target, [&](FileOutput& out) { return out.write(text); }, in_place);
}

Status write_replacing_chosen(const std::filesystem::path& destination, std::string_view text) {
  // A symbolic link is written through to its target, as a copy to that path would be.
  std::filesystem::path target = destination;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) return app_error_from_io(ELOOP);
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return app_error_from_io(ec.value());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? app_error_from_io(EISDIR) : not_a_regular_file();
  }
  return detail::replace_through_temporary(
      target, [&](FileOutput& out) { return out.write(text); }, nullptr);
}

namespace {

FileFailure failure(ReadFailure why, AppError error) { return {why, std::move(error)}; }

// An open's errno: a file that is not there, a socket (which cannot be opened), or a failure.
FileFailure open_failure(int error) {
  if (error == ENOENT) return failure(ReadFailure::Missing, app_error_from_io(error));
  if (error == ENXIO) return failure(ReadFailure::NotRegular, not_a_regular_file());
  return failure(ReadFailure::Unreadable, app_error_from_io(error));
}

// The file's bytes up to `limit`, opened and checked as read_file says. A whole read (`whole`)
// refuses a file larger than kMaxFileBytes, by the size of the file opened before anything is
// read, and by what it gives when that size was not the whole of it.
Outcome<std::string, FileFailure> read_up_to(const std::filesystem::path& path, std::size_t limit, bool whole) {
  // Without blocking, so that a FIFO is refused below instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return open_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(ReadFailure::Unreadable, app_error_from_io(errno));
  if (S_ISDIR(st.st_mode)) return failure(ReadFailure::NotRegular, app_error_from_io(EISDIR));
  // A device such as /dev/zero never ends; only regular files are stored files.
  if (!S_ISREG(st.st_mode)) return failure(ReadFailure::NotRegular, not_a_regular_file());
  if (whole) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return failure(ReadFailure::TooLarge, file_too_large());
    limit = static_cast<std::size_t>(kMaxFileBytes) + 1;
  }
  std::string content;
  if (st.st_size > 0) content.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  char buffer[65536];
  while (content.size() < limit) {
    ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - content.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(ReadFailure::Unreadable, app_error_from_io(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  // It grew meanwhile.
  if (whole && content.size() > kMaxFileBytes) return failure(ReadFailure::TooLarge, file_too_large());
  return content;
}

Result<std::string> without_why(Outcome<std::string, FileFailure> read) {
  if (!read) return std::move(read).error().error;
  return std::move(read).value();
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) { return without_why(read_up_to(path, 0, true)); }

Outcome<std::string, FileFailure> read_file_telling(const std::filesystem::path& path) {
  return read_up_to(path, 0, true);
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t size) {
  return without_why(read_up_to(path, size, false));
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Result<std::string> content = read_file(path);
  if (content && !text::is_valid_utf8(*content)) return app_error_from_io_message("stream did not contain valid UTF-8");
  return content;
}

}  // namespace mvd::storage
