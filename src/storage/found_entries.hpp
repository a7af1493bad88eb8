#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/folder.hpp"
#include "text/outcome.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The places of the configuration folder that the program finds rather than makes: folder
// listings, the temporaries that killed writers left, a folder that a deletion set aside, a
// profile's folder. Each is looked at without following a link, and only a real folder or file of
// this user is ever moved, removed or worked in. Whatever else stands there (a link, a file where
// a folder belongs, a FIFO, another user's entry) is left where it is, untouched: so nothing
// outside the configuration folder is ever renamed, written or removed through it. A look that
// fails is an error, never "nothing there": only a look that answers ENOENT is.

// What stands at a path, looked at with lstat (or at an opened folder's entry, with fstatat and
// AT_SYMLINK_NOFOLLOW).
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
FoundEntry look_at(const Folder& dir, std::string_view name);

// Removes the entry when it is a real file of this user; anything else stays. Answers whether it
// went. Allocates nothing.
bool remove_own_file(const Folder& dir, const std::string& name);

// Removes the entry of the folder, and when it is a folder everything in it first, without ever
// following a link: each folder of the walk is opened relative to its parent (O_DIRECTORY |
// O_NOFOLLOW) and each entry removed relative to it (unlinkat), so a link met on the way, also one
// swapped in meanwhile, is removed as a link and never entered. Each removal is a step
// (file_step_done). Goes on past a failure, so that as much as possible goes, and answers the
// first (Io). Nothing there is success.
Status remove_entry(const Folder& parent, std::string_view name);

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
// errno of the open or read of the listing that failed. Memory running out throws std::bad_alloc
// here as it does anywhere else: every listing of the program's own folders goes through this,
// since std::filesystem's listing ends the program then.
Outcome<std::vector<std::string>, int> folder_names(const Folder& dir);
Outcome<std::vector<std::string>, int> folder_names(const std::filesystem::path& dir);

// Removes the temporary files in the folder that no running writer holds: those that writers
// killed during a save left behind, real files of this user only. A temporary whose writer is
// still at work (in this process or another) is locked and stays. Failures are ignored: what
// cannot be removed now is removed by a later call.
void remove_stale_temporaries(const Folder& dir);
// The same for a folder opened by its path.
void remove_stale_temporaries(const std::filesystem::path& dir);

}  // namespace mvd::storage
