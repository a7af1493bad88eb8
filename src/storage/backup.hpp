#pragma once

#include <filesystem>
#include <string_view>

#include "text/instant.hpp"

namespace mvd::storage {

// How many automatic backups a profile folder keeps.
inline constexpr std::size_t kKeptBackups = 10;

// Whether a file name counts as a backup: taken as UTF-8 (invalid sequences replaced by U+FFFD)
// it is at least 12 bytes long, begins with "data.backup." and ends with ".json" (the two may
// overlap: "data.backup.json" passes). Used by the automatic backups and by the migration.
bool is_backup_name(std::string_view file_name);

// "data.backup." + the instant's local date ("%Y-%m-%d", TZ honoured) + ".json".
std::string backup_file_name(text::Instant now);

// Today's automatic backup of the profile's data.json, then the pruning of its folder to the ten
// backups with the greatest names. Never fails: a missing data file ends it silently; a failed
// copy writes the warning "Auto-backup failed: " + the OS error text (log target
// app_lib::storage) and prunes nothing; a failed listing ends it; a failed removal (a folder with
// a backup's name, say) is ignored. The caller holds the state lock.
void auto_backup(std::string_view profile_id, text::Instant now);
// The same with the system clock.
void auto_backup(std::string_view profile_id);

// The diagnostic log: one line "WARN <target>: <message>" on standard error.
void log_warning(std::string_view target, std::string_view message);

}  // namespace mvd::storage
