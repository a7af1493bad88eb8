#pragma once

#include <filesystem>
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

// The profile folder's backups (entries passing is_backup_name) with the folder they are in,
// greatest name first; none when the profile has no folder of its own (open_profile_folder). Fails
// with Io when the folder cannot be opened or listed to its end: no backup is then taken for
// missing.
struct ProfileBackups {
  Folder folder;
  std::vector<std::string> names;
};
Result<ProfileBackups> list_backups(std::string_view profile_id);

// "data.backup." + the instant's local date ("%Y-%m-%d", TZ honoured) + ".json".
std::string backup_file_name(text::Instant now);

// Today's automatic backup of the profile's data.json, then the pruning of its folder to the ten
// backups with the greatest names. Never fails: a missing data file ends it silently; a data file
// or folder that cannot be looked at or read, and a failed copy, write the warning "Auto-backup failed: " + the OS
// error text (log target app_lib::storage) and prunes nothing; a failed listing ends it; a failed removal (a folder
// with a backup's name, say) is ignored; memory running out gives the warning "Auto-backup failed: Out of memory".
// Never throws. The caller holds the state lock.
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
void seal_plain_backups(std::string_view profile_id, const ProfileKey& key, platform::Random& random);

// The target of the storage layer's warnings.
inline constexpr std::string_view kStorageLogTarget = "app_lib::storage";

// The diagnostic log: one line "WARN <target>: <message>" on standard error.
void log_warning(std::string_view target, std::string_view message);

}  // namespace mvd::storage
