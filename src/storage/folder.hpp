#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "text/result.hpp"

namespace mvd::storage {

// A folder of the configuration folder, opened. Every look, read, write, rename and removal in it
// is made relative to its descriptor: a link that another process swaps in for it, or for a folder
// above it, is never followed, and what the program writes or removes stays in the folder it
// opened.
class Folder {
 public:
  Folder() = default;
  Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  int fd() const { return fd_; }
  // Where it was opened: for texts and the test hooks, never for a file operation.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path_of(std::string_view name) const { return path_ / std::string(name); }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// A folder opened with a plain open of its path, a link followed (the configuration folder may be
// kept elsewhere; a destination the user chose). Fails with Io.
Result<Folder> open_folder_path(const std::filesystem::path& path);

// An entry of an opened folder that should be one of the program's own folders.
struct Subfolder {
  enum class Kind {
    Opened,   // a real folder of this user: `folder`
    Nothing,  // nothing stands there (a look answered ENOENT)
    Foreign,  // something else stands there (a link, a file, another user's folder), left as it is
  };
  Kind kind = Kind::Nothing;
  Folder folder;
};

// The entry `name` of `parent`, looked at without following a link and opened only when it is a real
// folder of this user (O_DIRECTORY | O_NOFOLLOW). Fails with Io when a look or the open fails:
// a look that fails is never taken for "nothing there".
Result<Subfolder> open_subfolder(const Folder& parent, std::string_view name);

// The same, made with mode 0700 (and `parent` flushed, so that what is saved inside it counts) where
// nothing stands. Where something else stands, fails with Io (ENOTDIR) and leaves it as it is.
Result<Folder> open_or_make_subfolder(const Folder& parent, std::string_view name);

// The configuration folder, opened; Nothing when it is not there. Fails with Io.
Result<Subfolder> open_config_folder();
// The same, made first (with its missing parents, 0700) where it is not there. Fails with Io.
Result<Folder> make_config_folder();

// <config>/profiles/<id>, opened without following a link below the configuration folder.
// Nothing when the configuration folder, the profiles folder or the profile's folder is not there;
// Foreign when something else than a real folder of this user stands at the profiles folder's or
// the profile's place, or the id is no plain path component: nothing there is read, written or
// moved. Fails with Io when a look or an open fails.
Result<Subfolder> open_profile_folder(std::string_view id);

// The profile's folder for a save: open_profile_folder's, made (with the configuration and profiles
// folders) where it is not there yet. Fails with Io: EINVAL for an id that is no plain path
// component, ENOTDIR where something else stands in the way (left as it is), or the errno of a look.
Result<Folder> make_profile_folder(std::string_view id);

// Flushes an opened folder's entries to the disk (after a rename, link or removal in it). Fails with
// Io.
Status fsync_folder(const Folder& folder);

}  // namespace mvd::storage
