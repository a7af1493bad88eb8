#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// Exported and restored backups. Paths come from the user's file dialogs and are used unchanged.

// The bodies.
// Copies the unlocked profile's stored data.json byte for byte (the envelope of a protected
// profile, the plain document otherwise) to the destination through a replacing write, so that a
// failed export leaves a file already there as it was. A symbolic link there is written through.
Status export_backup(Context& context, std::string_view destination);
// Whether the file reads as an envelope whose "encrypted" is true.
Result<bool> check_backup_encrypted(std::string_view source);
// Replaces the unlocked profile's document with the backup's. An encrypted backup brings its own
// PIN (and the automatic backups that were plain are sealed under it); a plain one keeps the
// profile's current protection.
Status restore_backup(Context& context, std::string_view source, const std::optional<std::string>& pin);

// The dispatcher's rows.
Result<std::string> handle_export_backup(Context& context, const Args& args);
Result<std::string> handle_check_backup_encrypted(Context& context, const Args& args);
Result<std::string> handle_restore_backup(Context& context, const Args& args);

}  // namespace mvd::commands
