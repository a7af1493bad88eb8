#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/services.hpp"
#include "records/project.hpp"
#include "records/registry.hpp"
#include "storage/bounded_read.hpp"
#include "storage/state.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The bytes of <config>/profiles/<id>/data.json (a link there is read through): none when the
// profile has no data file (nothing stands at the profile's place, open_profile_folder, or at
// data.json); the failure, told apart, when a look or the read fails (a look that fails is
// Unreadable, never "no data file"), and when something else than a folder of this user stands at
// the profile's place or at the profiles folder's (Unreadable, the error of open_profile_folder).
Outcome<std::optional<std::string>, FileFailure> read_profile_data_file(std::string_view id);
// The same for a profile's place already opened (Nothing: none).
Outcome<std::optional<std::string>, FileFailure> read_profile_data_file(const Subfolder& place);

// The profile's plain AppData from <config>/profiles/<id>/data.json.
// - When the profile has no data file (read_profile_data_file), the default AppData, and nothing
//   is read or written.
// - A look or a read that fails, text that is not UTF-8: Io; something else at the profile's place:
//   open_profile_folder's error.
// - Not an AppData (an encrypted envelope included): Serialization with the reader's text.
Result<AppData> load_plain_app_data(std::string_view id);
// The same for a profile's place already opened.
Result<AppData> load_plain_app_data(const Subfolder& place);

// Writes the whole document to data.json in the profile's opened folder through write_replacing:
// without a key the plain file form; with a key the encryption envelope sealed with the held key
// (never derived again) and a fresh nonce drawn from `random`. Fails with Io, Serialization, or the
// envelope's Message. On failure the previous file is unchanged, unless `in_place` is set: the new
// file was renamed into place and only the flush of the folder after it failed (write_replacing).
Status write_app_data(const Folder& dir, const AppData& data, const std::optional<ProfileKey>& key,
                      platform::Random& random, bool* in_place = nullptr);

// The first save of a profile (a new one's): write_app_data into <config>/profiles/<id>, the
// profile's folder made first where it is not there (make_profile_folder: a link the user put at
// its place or at the profiles folder's is followed; something else there fails and is left as it
// is). An id that is not a plain path component fails with Io (EINVAL) and nothing is created.
Status save_app_data(const Folder& config, const AppData& data, const std::optional<ProfileKey>& key,
                     std::string_view id, platform::Random& random, bool* in_place = nullptr);
// The same in the configuration folder, made first (0700) where it is not there.
Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random, bool* in_place = nullptr);
// The same with the system random generator.
Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id);

// The answer of a save of a profile whose folder is gone: another process deleted it.
AppError profile_deleted();

// The configuration folder for a command on the unlocked profile, opened once for all its steps:
// profile_deleted() when it is not there any more and the profile was opened from a folder
// (`opened_from`), else made (0700) for the profile's first save. Fails with Io.
Result<Folder> open_unlocked_config(const std::optional<FolderIdentity>& opened_from);

// The unlocked profile's folder in the configuration folder opened for the command: its place as
// open_profile_folder opens it, when that is the folder the profile was opened from (`opened_from`;
// any folder there when none). None when nothing stands there any more. Fails as
// open_profile_folder does, and with its error when another folder stands there now (a link
// swapped in): nothing of the profile's is ever read or written there.
Result<std::optional<Folder>> open_unlocked_profile_folder(const Folder& config, std::string_view id,
                                                           const std::optional<FolderIdentity>& opened_from);

// A save of the unlocked profile (fields.active_profile_id): write_app_data of `data` under `key`
// into its folder (open_unlocked_profile_folder), never anywhere else. Where that folder is gone,
// it fails with profile_deleted() and writes nothing: a save never brings a deleted profile back.
// A profile that had no folder yet when it was unlocked (never saved) gets it made by its first
// save, as a new profile's; the folder is then kept in fields.profile_folder. Fails as those do;
// `in_place` as write_app_data's.
Status save_unlocked_profile(const Folder& config, AppStateFields& fields, const AppData& data,
                             const std::optional<ProfileKey>& key, platform::Random& random, bool* in_place = nullptr);

// A profile's deletion moves its folder aside before the registry forgets the profile, and removes
// it there afterwards, so that a kill or a failure at any moment leaves the profile either whole
// and listed or gone, and what a deletion leaves is finished by the next start. Each rename and
// removal is a step (file_step_done); nothing is ever followed through a link.

// Removes <config>/profiles/<id> with everything in it (remove_entry), never following a link: a
// link there is removed as a link and what it leads to stays. Nothing there is success. Fails with
// Io, as open_profiles_folder does.
Status remove_profile_folder(const Folder& config, std::string_view id);

// What set_profile_folder_aside did with the profile's place.
enum class FolderAside {
  Nothing,  // nothing stands there (or the id has no folder)
  Moved,    // the folder is in deleted-profiles
  // Left where it stands, for remove_profile_folder once the registry no longer lists the profile:
  // a link the user put at its place, or a folder on another disk than deleted-profiles (the
  // profiles folder kept elsewhere).
  InPlace,
};

// Moves the profile's folder into <config>/deleted-profiles in one rename, and flushes both
// folders, so that the move is on the disk before the registry no longer lists the profile. Only a
// real folder of this user is moved (found_entries). A copy of the same profile that an earlier
// deletion left there is removed first. Fails with Io, also where deleted-profiles or the copy's
// place holds something else (ENOTDIR, EEXIST), which is left as it is, and with
// open_profile_folder's error where something else than a folder of this user or a link stands
// at the profile's place or the profiles folder's; the folder is then where it was (or, when even
// the move back fails, aside for finish_profile_deletions to put back; deleted-profiles goes again
// when the move back leaves it empty).
Result<FolderAside> set_profile_folder_aside(const Folder& config, std::string_view id);

// Moves the folder set aside back to its place, for a profile that the registry still lists, then
// removes deleted-profiles when it is left empty. Fails with Io.
Status put_profile_folder_back(const Folder& config, std::string_view id);

// The same, for a profile that the registry lists, only when a real folder of this user is aside
// (a deletion was cut short and the start could not put it back) and nothing stands at its place.
// Nothing to do (also when deleted-profiles, or what stands aside, is no such folder) is success.
// Fails with Io.
Status put_profile_folder_back_if_aside(const Folder& config, std::string_view id);

// Removes the folder set aside, with everything in it, then deleted-profiles itself when it is
// empty. Never fails: what cannot be removed stays there for finish_profile_deletions at the next
// start, and the warning "Profile folder removal failed: " + the error text is logged.
void remove_set_aside_folder(const Folder& config, std::string_view id);

// The warning of a removal that failed: "Profile folder removal failed: " + the error text.
void warn_removal(const Status& status);

// Finishes what deletions left in deleted-profiles (a kill, a failed removal), by the registry as
// read (never call it without one that read): the folder of a profile that it still lists is put
// back where nothing stands at its place, and never removed; every other folder there is removed,
// then deleted-profiles itself when it is empty. Only real folders of this user are moved or
// removed: anything else in deleted-profiles, or a deleted-profiles that is no such folder, stays
// as it is. Never fails: what cannot be done stays for the next call, and the warning "Profile
// folder removal failed: " + the error text is logged.
void finish_profile_deletions(const Folder& config, const ProfilesRegistry& registry);

}  // namespace mvd::storage
