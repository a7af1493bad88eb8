#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/outcome.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The places of the configuration folder that the program finds rather than makes: folder
// listings, the temporaries that killed writers left, a folder that a deletion set aside, a
// profile's folder. Each is looked at without following a link, and only a real folder or file of
// this user is ever moved, removed or worked in. Whatever else stands there (a link, a file where
// a folder belongs, a FIFO, another user's entry) is left where it is, untouched: so nothing
// outside the configuration folder is ever renamed, written or removed through it.

// What stands at a path, looked at with lstat.
struct FoundEntry {
  enum class Kind {
    Nothing,    // no entry (ENOENT)
    OwnFolder,  // a real folder of this user
    OwnFile,    // a real regular file of this user
    Other,      // anything else, also an entry that cannot be looked at (`error` is then its errno)
  };
  Kind kind = Kind::Nothing;
  int error = 0;
  // Why the entry stands in the way of what was wanted there: the look's errno, else `otherwise`.
  int error_or(int otherwise) const { return error != 0 ? error : otherwise; }
};
FoundEntry look_at(const std::filesystem::path& path);
bool is_own_folder(const std::filesystem::path& path);

// Removes the path when it is a real file of this user; anything else stays. Answers whether it
// went.
bool remove_own_file(const std::filesystem::path& path);

// <config>/profiles/<id> when the program may read and write there: the id is a plain path
// component, and <config>/profiles and the profile's folder are each a real folder of this user
// or not there yet. None otherwise: the profile then reads as one whose data is missing, and
// nothing there is read, written or moved. The configuration folder itself may be reached
// through a link.
std::optional<std::filesystem::path> own_profile_dir(std::string_view id);
// The folder for a save of the profile's data: own_profile_dir's, made by the caller where it is
// not there yet. Fails with Io: EINVAL for an id that is no plain path component, ENOTDIR (or the
// errno of the look) where something else stands in the way; nothing is created or moved.
Result<std::filesystem::path> profile_dir_to_write(std::string_view id);
// <config>/profiles/<id>/data.json, when own_profile_dir gives the folder.
std::optional<std::filesystem::path> own_profile_data_path(std::string_view id);

// The stem of the temporary files beside a target: the target's path with ".tmp" appended
// (profiles.json -> profiles.json.tmp, data.json -> data.json.tmp). Each replacing write makes a
// file of its own under this stem followed by "-" and six random letters or digits
// (data.json.tmp-k3Xq9Z), so two writers of one target never share a temporary file.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Whether a file name is that of a temporary file of a replacing write of one of the program's
// own stored files (data.json, profiles.json, an automatic backup): that name followed by ".tmp-"
// and six letters or digits, or by the fixed ".tmp" of earlier versions. Other names, a user's
// own "notes.json.tmp" among them, are not.
bool is_temporary_name(std::string_view name);

// The names of a folder's entries (not "." and ".."), in the order the system lists them, or the
// errno of the opendir or readdir that failed. Memory running out throws std::bad_alloc here as
// it does anywhere else: every listing of the program's own folders goes through this, since
// std::filesystem's listing ends the program then.
Outcome<std::vector<std::string>, int> folder_names(const std::filesystem::path& dir);

// Removes the temporary files in the folder that no running writer holds: those that writers
// killed during a save left behind, real files of this user only. A temporary whose writer is
// still at work (in this process or another) is locked and stays. Failures are ignored: what
// cannot be removed now is removed by a later call.
void remove_stale_temporaries(const std::filesystem::path& dir);

}  // namespace mvd::storage
