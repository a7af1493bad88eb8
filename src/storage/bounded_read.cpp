#include "storage/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "storage/descriptor.hpp"
#include "storage/private_files.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

namespace {

AppError file_too_large() { return app_error_from_io_message(std::string(kFileTooLarge)); }

}  // namespace

namespace {

FileFailure failure(ReadFailure why, AppError error, int os_error = 0) { return {why, std::move(error), os_error}; }

// An open's errno: a file that is not there, a socket (which cannot be opened), or a failure.
FileFailure open_failure(int error) {
  if (error == ENOENT) return failure(ReadFailure::Missing, app_error_from_io(error));
  if (error == ENXIO) return failure(ReadFailure::NotRegular, not_a_regular_file(), error);
  return failure(ReadFailure::Unreadable, app_error_from_io(error));
}

// The file's bytes up to `limit`, opened and checked as read_file says. A whole read (`whole`)
// refuses a file larger than kMaxFileBytes, by the size of the file opened before anything is
// read, and by what it gives when that size was not the whole of it.
Outcome<std::string, FileFailure> read_up_to(int dirfd, const char* path, std::size_t limit, bool whole) {
  // Without blocking, so that a FIFO is refused below instead of waiting for a writer.
  Fd fd(::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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

// The entry of an opened folder, read as read_up_to reads it, whose absence is told by a look at the
// entry itself, never by the open.
Outcome<std::string, FileFailure> read_entry_up_to(const Folder& dir, std::string_view name, std::size_t limit,
                                                   bool whole) {
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir.fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    return failure(error == ENOENT ? ReadFailure::Missing : ReadFailure::Unreadable, app_error_from_io(error));
  }
  // What is no regular file is never opened (a device could act on an open); a link is read through.
  if (S_ISDIR(st.st_mode)) return failure(ReadFailure::NotRegular, app_error_from_io(EISDIR));
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return failure(ReadFailure::NotRegular, not_a_regular_file());
  Outcome<std::string, FileFailure> read = read_up_to(dir.fd(), entry.c_str(), limit, whole);
  if (read) return read;
  FileFailure failed = std::move(read).error();
  // The entry is there: an open that says otherwise failed (a link leading nowhere among them), and
  // a regular file that the open calls no such device failed too.
  if (failed.why == ReadFailure::Missing || (failed.why == ReadFailure::NotRegular && S_ISREG(st.st_mode))) {
    failed.why = ReadFailure::Unreadable;
    if (failed.os_error != 0) failed.error = app_error_from_io(failed.os_error);
  }
  return failed;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  return without_why(read_up_to(AT_FDCWD, path.c_str(), 0, true));
}

Outcome<std::string, FileFailure> read_file_telling(const std::filesystem::path& path) {
  return read_up_to(AT_FDCWD, path.c_str(), 0, true);
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t size) {
  return without_why(read_up_to(AT_FDCWD, path.c_str(), size, false));
}

Outcome<std::string, FileFailure> read_entry(const Folder& dir, std::string_view name) {
  return read_entry_up_to(dir, name, 0, true);
}

Outcome<std::string, FileFailure> read_entry_head(const Folder& dir, std::string_view name, std::size_t size) {
  return read_entry_up_to(dir, name, size, false);
}

Result<std::string> read_text(Outcome<std::string, FileFailure> read) {
  Result<std::string> content = without_why(std::move(read));
  if (content && !text::is_valid_utf8(*content)) return app_error_from_io_message("stream did not contain valid UTF-8");
  return content;
}

Result<std::string> read_text_file(const std::filesystem::path& path) { return read_text(read_file_telling(path)); }

}  // namespace mvd::storage
