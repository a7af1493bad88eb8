#include "storage/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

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

Result<Folder> Folder::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return app_error_from_io(errno);
  return Folder(fd, path_);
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

namespace {

// The entry `name` of `parent` as `open` opens it, made with mode 0700 where nothing stands (and
// `parent` flushed, so that what is saved inside it counts). Something else there fails (ENOTDIR)
// and stays as it is.
template <class Open>
Result<Folder> open_or_make(const Folder& parent, std::string_view name, Open open) {
  for (int tries = 0;; ++tries) {
    Result<Subfolder> found = open();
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

}  // namespace

Result<Folder> open_or_make_subfolder(const Folder& parent, std::string_view name) {
  return open_or_make(parent, name, [&] { return open_subfolder(parent, name); });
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

AppError profiles_folder_error(const std::filesystem::path& place, std::string_view why) {
  return AppError::io("Cannot open the profiles folder " + place.string() + ": " + std::string(why));
}

AppError profile_folder_error(const std::filesystem::path& place, std::string_view why) {
  return AppError::io("Cannot open the profile's folder " + place.string() + ": " + std::string(why));
}

namespace {

using PlaceError = AppError (*)(const std::filesystem::path&, std::string_view);

constexpr std::string_view kAnotherUsers = "it belongs to another user";
constexpr std::string_view kNoFolder = "something other than a folder stands there";

// A folder of the program's that the user may have moved elsewhere, leaving a link at its name.
Result<Subfolder> open_user_place(const Folder& parent, std::string_view name, PlaceError error) {
  const std::filesystem::path place = parent.path_of(name);
  const auto failed = [&](int errno_value) { return error(place, os_error_text(errno_value)); };
  const std::string entry(name);
  struct stat seen {};
  if (::fstatat(parent.fd(), entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Subfolder{};
    return failed(errno);
  }
  const bool linked = S_ISLNK(seen.st_mode);
  if (!linked && !S_ISDIR(seen.st_mode)) return error(place, kNoFolder);
  if (!linked && seen.st_uid != ::geteuid()) return error(place, kAnotherUsers);
  // A real folder is opened without following a link: one swapped in since the look fails here
  // (ELOOP, ENOTDIR) and is never followed. A link the user put there is followed once.
  Fd fd(::openat(parent.fd(), entry.c_str(), kFolderFlags | (linked ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (st.st_uid != ::geteuid()) return error(place, kAnotherUsers);
  Folder opened(fd.get(), place);
  (void)fd.release();
  Subfolder found{Subfolder::Kind::Opened, std::move(opened)};
  found.linked = linked;
  return found;
}

}  // namespace

Result<Subfolder> open_profiles_folder(const Folder& config) {
  return open_user_place(config, "profiles", profiles_folder_error);
}

Result<Subfolder> open_profile_place(const Folder& profiles, std::string_view id) {
  if (!is_plain_path_component(id)) return Subfolder{};
  return open_user_place(profiles, id, profile_folder_error);
}

Result<Subfolder> open_profile_folder(const Folder& config, std::string_view id) {
  if (!is_plain_path_component(id)) return Subfolder{};
  Result<Subfolder> profiles = open_profiles_folder(config);
  if (!profiles || profiles->kind != Subfolder::Kind::Opened) return profiles;
  return open_profile_place(profiles->folder, id);
}

Result<Subfolder> open_profile_folder(std::string_view id) {
  if (!is_plain_path_component(id)) return Subfolder{};
  Result<Subfolder> config = open_config_folder();
  if (!config || config->kind != Subfolder::Kind::Opened) return config;
  return open_profile_folder(config->folder, id);
}

Result<Folder> make_profiles_folder(const Folder& config) {
  return open_or_make(config, "profiles", [&] { return open_profiles_folder(config); });
}

Result<Folder> make_profile_folder(const Folder& config, std::string_view id) {
  if (!is_plain_path_component(id)) return app_error_from_io(EINVAL);
  Result<Folder> profiles = make_profiles_folder(config);
  if (!profiles) return profiles;
  return open_or_make(*profiles, id, [&] { return open_profile_place(*profiles, id); });
}

Result<Folder> make_profile_folder(std::string_view id) {
  if (!is_plain_path_component(id)) return app_error_from_io(EINVAL);
  Result<Folder> config = make_config_folder();
  if (!config) return config;
  return make_profile_folder(*config, id);
}

namespace {

FolderIdentity identity_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<FolderIdentity> identity_of(const Folder& folder) {
  struct stat st {};
  if (::fstat(folder.fd(), &st) != 0) return app_error_from_io(errno);
  return identity_from(st);
}

namespace {

// The program's own folders: the configuration folder, the profiles folder, and what the links in
// the profiles folder lead to.
Result<std::vector<FolderIdentity>> own_folders(const Folder& config) {
  std::vector<FolderIdentity> own;
  Result<FolderIdentity> top = identity_of(config);
  if (!top) return std::move(top).error();
  own.push_back(*top);
  struct stat st {};
  if (::fstatat(config.fd(), "profiles", &st, 0) != 0) {
    if (errno == ENOENT) return own;
    return app_error_from_io(errno);
  }
  if (!S_ISDIR(st.st_mode)) return own;
  own.push_back(identity_from(st));
  Fd fd(::openat(config.fd(), "profiles", kFolderFlags));
  if (fd.get() < 0) return app_error_from_io(errno);
  const Folder profiles(fd.release(), config.path_of("profiles"));
  Outcome<std::vector<std::string>, int> names = folder_names(profiles);
  if (!names) return app_error_from_io(names.error());
  for (const std::string& name : *names) {
    struct stat entry {};
    if (::fstatat(profiles.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) continue;
    // A link leading nowhere leads to no folder of the program's.
    if (::fstatat(profiles.fd(), name.c_str(), &entry, 0) == 0 && S_ISDIR(entry.st_mode)) {
      own.push_back(identity_from(entry));
    }
  }
  return own;
}

}  // namespace

Result<bool> lies_in_config(const Folder& dir, const Folder& config) {
  Result<std::vector<FolderIdentity>> own = own_folders(config);
  if (!own) return std::move(own).error();
  Result<Folder> at = dir.duplicate();
  if (!at) return std::move(at).error();
  // Up the folders that hold it, to the root (whose ".." is itself).
  for (;;) {
    struct stat st {};
    if (::fstat(at->fd(), &st) != 0) return app_error_from_io(errno);
    const FolderIdentity here = identity_from(st);
    if (std::find(own->begin(), own->end(), here) != own->end()) return true;
    const int up = ::openat(at->fd(), "..", kFolderFlags);
    if (up < 0) return app_error_from_io(errno);
    *at = Folder(up, at->path().parent_path());
    struct stat above {};
    if (::fstat(at->fd(), &above) != 0) return app_error_from_io(errno);
    if (identity_from(above) == here) return false;
  }
}

Status fsync_folder(const Folder& folder) {
  if (int err = fsync_retrying(folder.fd()); err != 0 && err != EINVAL) return app_error_from_io(err);
  return {};
}

}  // namespace mvd::storage
