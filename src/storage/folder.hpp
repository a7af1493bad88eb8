#pragma once

#include <cstdint>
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
  // A second descriptor of the same opened folder, for a holder that outlives the caller's. Fails
  // with Io.
  Result<Folder> duplicate() const;
  // Where it was opened: for texts and the test hooks, never for a file operation.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path_of(std::string_view name) const { return path_ / std::string(name); }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Which folder an opened folder is (its device and inode): a folder opened again by its name is
// the same one only when these agree.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};
// The identity of an opened folder. Fails with Io.
Result<FolderIdentity> identity_of(const Folder& folder);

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
  // Opened through a symbolic link that stands at the name (open_profiles_folder,
  // open_profile_folder): a removal takes the link away and leaves the folder it leads to.
  bool linked = false;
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

// The two places where the user may keep a folder of the program elsewhere, leaving a symbolic
// link in its place: <config>/profiles and <config>/profiles/<id>. A real folder of this user there
// is opened without following a link; a link is followed once, to a folder of this user, and
// everything after is done relative to the folder opened (linked is then set). Nothing when a look
// answers ENOENT. Anything else there (a file, a FIFO, another user's folder, a link to none of
// those), and every other failure of a look or an open (ELOOP or ENOTDIR from a link swapped in
// meanwhile among them), fails with the Io error that names the place and why
// (profile_folder_error): it is never taken for "no data".

// <config>/profiles in the opened configuration folder.
Result<Subfolder> open_profiles_folder(const Folder& config);
// <config>/profiles/<id> in the opened configuration folder. Nothing also when the profiles folder
// is not there, or the id is no plain path component (such an id never names a folder).
Result<Subfolder> open_profile_folder(const Folder& config, std::string_view id);
// The same in the configuration folder opened for it (Nothing when that is not there).
Result<Subfolder> open_profile_folder(std::string_view id);
// The same in the profiles folder already opened.
Result<Subfolder> open_profile_place(const Folder& profiles, std::string_view id);

// The Io error that names such a place and why it cannot be used: "Cannot open the profiles folder
// <path>: <why>" for the profiles folder, "Cannot open the profile's folder <path>: <why>" for a
// profile's (shown as "IO error: " and that text).
AppError profiles_folder_error(const std::filesystem::path& place, std::string_view why);
AppError profile_folder_error(const std::filesystem::path& place, std::string_view why);

// The profiles folder as open_profiles_folder opens it, made with mode 0700 where nothing stands.
Result<Folder> make_profiles_folder(const Folder& config);

// The profile's folder for its first save (a new profile's, a migration's): open_profile_folder's,
// made (with the profiles folder) with mode 0700 where nothing stands. Fails as it does, or with Io:
// EINVAL for an id that is no plain path component.
Result<Folder> make_profile_folder(const Folder& config, std::string_view id);
// The same in the configuration folder, made first where it is not there.
Result<Folder> make_profile_folder(std::string_view id);

// Whether an opened folder lies inside the program's own: the configuration folder, the profiles
// folder (a link there followed), or a folder that a link in the profiles folder leads to. Told by
// the device and inode of the folder and of each folder above it, so that whatever links led to it,
// it is judged by where it is. Fails with Io when a look fails.
Result<bool> lies_in_config(const Folder& dir, const Folder& config);

// Flushes an opened folder's entries to the disk (after a rename, link or removal in it). Fails with
// Io.
Status fsync_folder(const Folder& folder);

}  // namespace mvd::storage
