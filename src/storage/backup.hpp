#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/services.hpp"
#include "storage/folder.hpp"
#include "storage/state.hpp"
#include "text/instant.hpp"

namespace mvd::storage {

// How many automatic backups a profile folder keeps.
inline constexpr std::size_t kKeptBackups = 10;

// Whether a file name counts as a backup: taken as UTF-8 (invalid sequences replaced by U+FFFD)
// it is at least 12 bytes long, begins with "data.backup." and ends with ".json" (the two may
// overlap: "data.backup.json" passes). Used by the automatic backups and by the migration.
bool is_backup_name(std::string_view file_name);

// The backups in a profile's opened folder (entries passing is_backup_name), greatest name first.
// Fails with Io when the folder cannot be listed to its end: no backup is then taken for missing.
Result<std::vector<std::string>> list_backups(const Folder& dir);

// "data.backup." + the instant's local date ("%Y-%m-%d", TZ honoured) + ".json".
std::string backup_file_name(text::Instant now);

// Today's automatic backup of the profile's data.json, then the pruning of its folder to the ten
// backups with the greatest names: only regular files of this user count as backups and are pruned
// (a folder, a link or another user's file under a backup's name is left as it is and takes no
// place). The folder is the profile's (open_unlocked_profile_folder: the one it was opened from, when
// `opened_from` is set), in the configuration folder opened once for the run. Never fails: a
// profile without its folder (deleted meanwhile, or never saved) or without a data file ends it
// silently, and nothing is written; a place, data file or folder that cannot be looked at or read,
// and a failed copy, write the warning "Auto-backup failed: " + the error text (log target
// app_lib::storage) and prune nothing; a failed listing ends it; a failed removal is ignored;
// memory running out gives the warning "Auto-backup failed: Out of memory". Never throws. The
// caller holds the state lock.
void auto_backup(std::string_view profile_id, const std::optional<FolderIdentity>& opened_from, text::Instant now);
// The same in whatever folder stands at the profile's place.
void auto_backup(std::string_view profile_id, text::Instant now);
// The same with the system clock.
void auto_backup(std::string_view profile_id);

// Seals the profile's automatic backups that are plain documents under the key, each with a fresh
// nonce, so that once the profile has a PIN no copy of its data stays in the clear beside the
// envelope; they then open with that PIN. Backups that are envelopes already (under this PIN or an
// earlier one), and files that are no document, stay as they are; an envelope that the program
// wrote is told by its first bytes (kEnvelopeOpening) and not read further. Never fails: a backup that
// cannot be sealed (or a folder that cannot be listed) stays as it was and the warning "Backup
// sealing failed: " + the error text is logged ("Out of memory" when memory runs out; it never throws). The caller
// holds the state lock.
void seal_plain_backups(const Folder& dir, const ProfileKey& key, platform::Random& random);
// The same in the unlocked profile's folder (open_unlocked_profile_folder), in the opened
// configuration folder; a folder that cannot be had gives the warning.
void seal_plain_backups(const Folder& config, std::string_view profile_id,
                        const std::optional<FolderIdentity>& opened_from, const ProfileKey& key,
                        platform::Random& random);

// The target of the storage layer's warnings.
inline constexpr std::string_view kStorageLogTarget = "app_lib::storage";

// The diagnostic log: one line "WARN <target>: <message>" on standard error.
void log_warning(std::string_view target, std::string_view message);

}  // namespace mvd::storage
