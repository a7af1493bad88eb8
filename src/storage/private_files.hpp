#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "storage/folder.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The configuration folder stays private: folders the program creates get mode 0700, files it
// creates or replaces get 0600 (unprotected profiles keep link passwords in the clear).
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;

// The Io text of a path that exists but is no regular file (a FIFO, a device, a socket): such a
// file is never read or written, since a FIFO would block and a device never end.
inline constexpr std::string_view kNotARegularFile = "not a regular file";
AppError not_a_regular_file();

// Creates the folder and every missing parent, each new one with mode 0700. An existing folder
// is left as it is. Fails with Io.
Status create_private_dirs(const std::filesystem::path& dir);

// What write_private_file does with a symbolic link at its path.
enum class Links {
  Refuse,  // the program's own files: a link fails with Io (ELOOP)
  Follow,  // a destination the user chose: written through to the link's target, as a copy would
};

// Creates (or truncates) the file with mode 0600, writes all bytes, flushes them to the disk
// (fsync) and closes it. An existing file is set to 0600 first. Not atomic on its own: use it
// for a file no other writer shares, or through write_replacing. Opened without blocking: a path
// that is no regular file fails with Io (kNotARegularFile) and is left as it is. Fails with Io.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, Links links = Links::Refuse);

// Gives a file that was made elsewhere the modes of the program's own: a regular file (never
// through a symbolic link) becomes 0600, a folder (a link to one followed) 0700. Anything else is
// left as it is. Fails with Io.
Status make_private_file(const std::filesystem::path& path);
Status make_private_dir(const std::filesystem::path& dir);
// The same for an opened folder's entry (a link there is left as it is) and for an opened folder.
Status make_private_entry(const Folder& dir, std::string_view name);
Status make_private_folder(const Folder& dir);

// Flushes a folder's entries to the disk (after a rename or link in it). Fails with Io.
Status fsync_dir(const std::filesystem::path& dir);

}  // namespace mvd::storage
