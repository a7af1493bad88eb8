#include "storage/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "storage/descriptor.hpp"
#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "storage/private_files.hpp"

namespace mvd::storage {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Folder> open_folder_path(const std::filesystem::path& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
  if (fd < 0) return app_error_from_io(errno);
  return Folder(fd, path);
}

Result<Subfolder> open_subfolder(const Folder& parent, std::string_view name) {
  const FoundEntry found = look_at(parent, name);
  if (found.error != 0) return app_error_from_io(found.error);
  if (found.kind == FoundEntry::Kind::Nothing) return Subfolder{};
  if (found.kind != FoundEntry::Kind::OwnFolder) return Subfolder{Subfolder::Kind::Foreign, Folder()};
  const std::string entry(name);
  Fd fd(::openat(parent.fd(), entry.c_str(), kFolderFlags | O_NOFOLLOW));
  if (fd.get() < 0) {
    // Swapped for a link or a file since the look: that stays where it is.
    if (errno == ENOTDIR || errno == ELOOP) return Subfolder{Subfolder::Kind::Foreign, Folder()};
    return app_error_from_io(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
  if (st.st_uid != ::geteuid()) return Subfolder{Subfolder::Kind::Foreign, Folder()};
  Folder opened(fd.get(), parent.path_of(name));
  (void)fd.release();
  return Subfolder{Subfolder::Kind::Opened, std::move(opened)};
}

Result<Folder> open_or_make_subfolder(const Folder& parent, std::string_view name) {
  for (int tries = 0;; ++tries) {
    Result<Subfolder> found = open_subfolder(parent, name);
    if (!found) return std::move(found).error();
    if (found->kind == Subfolder::Kind::Opened) return std::move(found->folder);
    if (found->kind == Subfolder::Kind::Foreign || tries == 2) return app_error_from_io(ENOTDIR);
    const std::string entry(name);
    if (::mkdirat(parent.fd(), entry.c_str(), kPrivateDirMode) != 0) {
      if (errno != EEXIST) return app_error_from_io(errno);
      continue;  // made meanwhile by another writer: opened as it is
    }
    // The new folder's entry must reach the disk before files saved inside it can count as saved.
    if (Status flushed = fsync_folder(parent); !flushed) return std::move(flushed).error();
  }
}

Result<Subfolder> open_config_folder() {
  const std::filesystem::path dir = config_dir();
  const int fd = ::open(dir.c_str(), kFolderFlags);
  if (fd >= 0) return Subfolder{Subfolder::Kind::Opened, Folder(fd, dir)};
  const int error = errno;
  // Only a look that says nothing is there means no configuration folder.
  struct stat st {};
  if (error == ENOENT && ::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return Subfolder{};
  return app_error_from_io(error);
}

Result<Folder> make_config_folder() {
  if (Status made = create_private_dirs(config_dir()); !made) return std::move(made).error();
  return open_folder_path(config_dir());
}

Result<Subfolder> open_profile_folder(std::string_view id) {
  if (!is_plain_path_component(id)) return Subfolder{Subfolder::Kind::Foreign, Folder()};
  Result<Subfolder> config = open_config_folder();
  if (!config || config->kind != Subfolder::Kind::Opened) return config;
  Result<Subfolder> profiles = open_subfolder(config->folder, "profiles");
  if (!profiles || profiles->kind != Subfolder::Kind::Opened) return profiles;
  return open_subfolder(profiles->folder, id);
}

Result<Folder> make_profile_folder(std::string_view id) {
  if (!is_plain_path_component(id)) return app_error_from_io(EINVAL);
  Result<Folder> config = make_config_folder();
  if (!config) return config;
  Result<Folder> profiles = open_or_make_subfolder(*config, "profiles");
  if (!profiles) return profiles;
  return open_or_make_subfolder(*profiles, id);
}

Status fsync_folder(const Folder& folder) {
  if (int err = fsync_retrying(folder.fd()); err != 0 && err != EINVAL) return app_error_from_io(err);
  return {};
}

}  // namespace mvd::storage
