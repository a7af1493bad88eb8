/*
 * Creates folders and files under the private modes and tightens the mode of existing ones,
 * handing failures back as a Status. Files are opened first, then checked and changed through the
 * descriptor, so a path swapped in between cannot redirect the later steps. A folder made by
 * create_private_dirs is followed by fsync_dir on its parent.
 */
#include "storage/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "storage/descriptor.hpp"

namespace mvd::storage {

AppError not_a_regular_file() { return app_error_from_io_message(std::string(kNotARegularFile)); }

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return app_error_from_io(ENOTDIR);
  }
  if (errno != ENOENT) return app_error_from_io(errno);
  std::filesystem::path parent = dir.parent_path();
  // The recursion ends at an existing folder, an empty parent (dir "a") or the root, which is its
  // own parent. For "x/y/z" with only "x" there, "x/y" is made first.
  if (!parent.empty() && parent != dir) {
    if (Status made = create_private_dirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0) {
    // Another process can make the folder between the stat above and this mkdir; losing that race
    // counts as success.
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
  // Written only after the mode is set, so the new bytes never sit in a file that still has a
  // wider old mode.
  if (int err = write_all(fd.get(), bytes); err != 0) return app_error_from_io(err);
  if (int err = fsync_retrying(fd.get()); err != 0) return app_error_from_io(err);
  // Closed by hand because close can still report an error, which a destructor could not return.
  if (int err = fd.close(); err != 0) return app_error_from_io(err);
  return {};
}

namespace {

Status make_private_opened(int dirfd, const char* name) {
  // Read access is enough, since fchmod asks for ownership and not for a writable descriptor.
  Fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return app_error_from_io(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file();
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return app_error_from_io(errno);
  return {};
}

}  // namespace

Status make_private_file(const std::filesystem::path& path) { return make_private_opened(AT_FDCWD, path.c_str()); }

Status make_private_entry(const Folder& dir, std::string_view name) {
  return make_private_opened(dir.fd(), std::string(name).c_str());
}

Status make_private_folder(const Folder& dir) {
  if (::fchmod(dir.fd(), kPrivateDirMode) != 0) return app_error_from_io(errno);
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
  // EINVAL is let through: fsync answers it where the file system cannot sync a folder.
  if (int err = fsync_retrying(fd.get()); err != 0 && err != EINVAL) return app_error_from_io(err);
  return {};
}

}  // namespace mvd::storage
