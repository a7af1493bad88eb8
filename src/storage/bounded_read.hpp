#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/folder.hpp"
#include "text/outcome.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// Whole reads of stored files, bounded so that no file can take more memory than the machine has.

// The largest file that is ever read whole. Real documents stay far below it (a profile with
// thousands of projects, notes and links is a few MiB); what is larger is damage or a hostile file,
// and reading it whole could take more memory than the machine has. Such a file fails with Io
// (kFileTooLarge), told by its size before anything is read.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
inline constexpr std::string_view kFileTooLarge = "file too large (more than 256 MiB)";

// Reads a whole file as bytes, following a symbolic link. The file is opened without blocking
// and must be a regular file: a folder fails with Io (EISDIR), anything else that is no regular
// file (a FIFO, a device such as /dev/zero) with Io (kNotARegularFile), a file larger than
// kMaxFileBytes with Io (kFileTooLarge). Fails with Io (os error text).
Result<std::string> read_file(const std::filesystem::path& path);

// read_file of a stored text: content that is not UTF-8 fails with Io ("stream did not contain
// valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// The first `size` bytes of a file (all of it when it is shorter), with read_file's checks but
// whatever the file's size.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t size);

// Why a whole read failed, for a reader that must tell a file that is not there, or that is no
// stored file at all, apart from one that cannot be read.
enum class ReadFailure {
  Missing,     // no such file (ENOENT)
  NotRegular,  // a folder, a FIFO, a device, a socket
  TooLarge,    // larger than kMaxFileBytes
  Unreadable,  // any other failure of the open, the size query or the read: an I/O error, no permission
};
struct FileFailure {
  ReadFailure why;
  AppError error;    // as read_file answers it
  int os_error = 0;  // the open's errno behind a NotRegular (ENXIO: a socket, or no such device)
};
// read_file, its failure told apart.
Outcome<std::string, FileFailure> read_file_telling(const std::filesystem::path& path);

// read_file_telling of the entry `name` of an opened folder (a link there is read through), whose
// absence is told by a look at the entry itself (fstatat, AT_SYMLINK_NOFOLLOW): Missing only when
// that look answers ENOENT. A look that fails otherwise, and an open that answers "not found" or
// "no such device" for an entry that is there, are Unreadable.
Outcome<std::string, FileFailure> read_entry(const Folder& dir, std::string_view name);
// The same for the first `size` bytes, as read_file_head.
Outcome<std::string, FileFailure> read_entry_head(const Folder& dir, std::string_view name, std::size_t size);

// A read's text: content that is not UTF-8 fails with Io ("stream did not contain valid UTF-8"), and
// a failure is its error.
Result<std::string> read_text(Outcome<std::string, FileFailure> read);

}  // namespace mvd::storage
