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
