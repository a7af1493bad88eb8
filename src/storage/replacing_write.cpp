#include "storage/replacing_write.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "storage/descriptor.hpp"
#include "storage/found_entries.hpp"
#include "storage/private_files.hpp"

namespace mvd::storage {

namespace {

// How much a FileOutput takes before it starts the disk's write-out of it.
constexpr std::uint64_t kWriteOutStep = 1024 * 1024;
// A text larger than this is written by a thread of its own, in pieces of this size.
constexpr std::size_t kPipelinePiece = 256 * 1024;

// Removes a temporary file on every path out, unless it was renamed into place.
class RemoveUnlessKept {
 public:
  // The name is not copied: making the guard never fails for want of memory.
  RemoveUnlessKept(const Folder& dir, const std::string& name) : dir_(dir), name_(name) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) (void)::unlinkat(dir_.fd(), name_.c_str(), 0);
  }
  void keep() { kept_ = true; }

 private:
  const Folder& dir_;
  const std::string& name_;
  bool kept_ = false;
};

constexpr std::string_view kTemporaryStem = ".tmp-";
constexpr std::size_t kRandomLetters = 6;

// The name of a replacing write's temporary: "<target>.tmp-" and six random letters or digits.
// Where that would be longer than the folder allows, the target's name is cut first (at a
// character's start), so that a destination whose own name fits always gets a temporary.
std::string temporary_name(const Folder& dir, std::string_view target) {
  const long name_max = ::fpathconf(dir.fd(), _PC_NAME_MAX);
  const std::size_t limit = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  const std::size_t suffix = kTemporaryStem.size() + kRandomLetters;
  const std::size_t room = limit > suffix ? limit - suffix : 1;
  std::string name(target);
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  name += kTemporaryStem;
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomLetters] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No randomness to be had: the clock's and the process's bits, made unique by O_EXCL below.
      std::uint64_t mixed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (std::size_t i = got; i < sizeof bytes; ++i, mixed >>= 8) bytes[i] = static_cast<unsigned char>(mixed);
      got = sizeof bytes;
    }
  }
  for (unsigned char b : bytes) name += kLetters[b % kLetters.size()];
  return name;
}

// Starts the disk's write-out of the bytes written since the last start, once a MiB has come. Only
// starts it: the final fsync still waits for it and reports its errors.
void start_write_out(int fd, std::uint64_t written, std::uint64_t& handed_to_disk) {
  if (written - handed_to_disk < kWriteOutStep) return;
  (void)::sync_file_range(fd, static_cast<off_t>(handed_to_disk), static_cast<off_t>(written - handed_to_disk),
                          SYNC_FILE_RANGE_WRITE);
  handed_to_disk = written;
}

}  // namespace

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

#ifdef MORVATHDECK_TEST_HOOKS
void (*after_file_step)(const std::filesystem::path& path) = nullptr;
#endif

Status rename_step(const Folder& from_dir, std::string_view from, const Folder& to_dir, std::string_view to) {
  if (::renameat(from_dir.fd(), std::string(from).c_str(), to_dir.fd(), std::string(to).c_str()) != 0)
    return app_error_from_io(errno);
  file_step_done(to_dir, to);
  return {};
}

// Writes through a temporary file of its own beside the target, in the folder opened: exclusive
// creation under a random name, mode 0600, an exclusive flock held until the rename, so that
// remove_stale_temporaries never takes a file that a running writer still fills.
Status detail::replace_through_temporary(const Folder& dir, std::string_view target,
                                         const std::function<Status(FileOutput&)>& produce, bool* in_place,
                                         const std::function<Status()>& before_rename) {
  if (in_place != nullptr) *in_place = false;
  const std::string target_name(target);
  for (;;) {
    std::string tmp = temporary_name(dir, target);
    Fd fd(::openat(dir.fd(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return app_error_from_io(errno);
    }
    RemoveUnlessKept temporary(dir, tmp);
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
    if (before_rename) {
      if (Status go = before_rename(); !go) return go;
    }
    if (::renameat(dir.fd(), tmp.c_str(), dir.fd(), target_name.c_str()) != 0) return app_error_from_io(errno);
    temporary.keep();
    if (in_place != nullptr) *in_place = true;
    // The rename is only durable once the folder's entry is on the disk.
    Status durable = fsync_folder(dir);
    if (durable) file_step_done(dir, target);
    return durable;
  }
}

Status write_replacing_with(const Folder& dir, std::string_view target,
                            const std::function<Status(FileOutput&)>& produce, bool* in_place,
                            const std::function<Status()>& before_rename) {
  // Made before the write: once the new text is in place nothing may fail for want of memory.
  const std::string fixed_temporary = std::string(target) + ".tmp";
  if (Status written = detail::replace_through_temporary(dir, target, produce, in_place, before_rename); !written)
    return written;
  (void)remove_own_file(dir, fixed_temporary);
  // What killed writers left in the program's own folder (the fixed temporary name of earlier
  // versions among them) would otherwise stay there for ever, in the clear. Best effort: the
  // sweep's own memory running out leaves them for the next one.
  try {
    remove_stale_temporaries(dir);
  } catch (const std::exception&) {
  }
  return {};
}

Status write_replacing(const Folder& dir, std::string_view target, std::string_view text, bool* in_place,
                       const std::function<Status()>& before_rename) {
  return write_replacing_with(
      dir, target, [&](FileOutput& out) { return out.write(text); }, in_place, before_rename);
}

Status write_replacing_with(const std::filesystem::path& target, const std::function<Status(FileOutput&)>& produce,
                            bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  Result<Folder> dir = open_folder_path(target.parent_path());
  if (!dir) return std::move(dir).error();
  return write_replacing_with(*dir, target.filename().string(), produce, in_place);
}

Status write_replacing(const std::filesystem::path& target, std::string_view text, bool* in_place) {
  return write_replacing_with(
      target, [&](FileOutput& out) { return out.write(text); }, in_place);
}

Status write_replacing_chosen(const std::filesystem::path& destination, std::string_view text,
                              const std::function<Status(const Folder&)>& check) {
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
  Result<Folder> dir = open_folder_path(target.parent_path());
  if (!dir) return std::move(dir).error();
  if (check) {
    if (Status allowed = check(*dir); !allowed) return allowed;
  }
  return detail::replace_through_temporary(
      *dir, target.filename().string(), [&](FileOutput& out) { return out.write(text); }, nullptr);
}

}  // namespace mvd::storage
