#pragma once

#include <string>

#include "commands/dispatcher.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// Exported and restored backups. Paths come from the user's file dialogs and are used unchanged.

// destination (text): copies the unlocked profile's stored data.json byte for byte (the envelope
// of a protected profile, the plain document otherwise), replacing a file at the destination.
Result<std::string> export_backup(Context& context, const Args& args);
// source (text): boolean, whether the file reads as an envelope whose "encrypted" is true.
Result<std::string> check_backup_encrypted(Context& context, const Args& args);
// source (text), pin (optional text): replaces the unlocked profile's document with the backup's.
// An encrypted backup brings its own PIN; a plain one keeps the profile's current protection.
Result<std::string> restore_backup(Context& context, const Args& args);

}  // namespace mvd::commands
