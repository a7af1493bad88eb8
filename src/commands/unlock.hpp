#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "records/registry.hpp"
#include "storage/envelope.hpp"
#include "storage/folder.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// Five wrong PINs in a row start a lockout of 30 seconds, shared by every profile.
inline constexpr std::uint32_t kMaxPinAttempts = 5;
inline constexpr std::chrono::seconds kLockoutDuration{30};

// With the state lock held: fails with "Too many attempts. Try again in N seconds." while a
// lockout runs; clears an expired lockout and the count.
Status check_lockout(AppStateFields& fields, std::chrono::steady_clock::time_point now);
// With the state lock held: one more wrong PIN; the fifth in a row starts the lockout.
void count_wrong_pin(AppStateFields& fields, std::chrono::steady_clock::time_point now);

// What a protected profile's PIN is checked against: the envelope of its data file or, for a
// profile moved over from the single-file layout whose document stayed plain, the document's own
// PIN check (that document is kept so that unlocking can seal it at once).
struct StoredPinCheck {
  std::string pin_hash;
  std::string pin_salt;
  std::optional<storage::EncryptedFile> envelope;  // set for an envelope
  std::optional<AppData> plain_document;           // set for a plain document with a PIN

  // Whether the PIN matches; the digest's failure is no answer on the PIN (storage::match_pin).
  Result<bool> match(std::string_view pin) const;
};

// The check of the data file in the profile's opened place (storage::open_profile_folder); none
// when the profile has no data file, or it is neither an envelope nor a plain document carrying a
// PIN check (storage::plain_document_pin_check): damaged, cut short, no regular file. Fails with Io
// when the data file cannot be looked at or read (an I/O error, no permission): that tells nothing
// of its PIN.
Result<std::optional<StoredPinCheck>> read_stored_pin_check(const storage::Subfolder& place);

// The check carried by the profile's backup with the greatest name that carries one (an envelope,
// or a plain document with a PIN check), or none. Fails with Io when the folder cannot be listed
// or a backup cannot be read.
Result<std::optional<StoredPinCheck>> read_backup_pin_check(const storage::Subfolder& place);

// Whether the profile's data file is a regular file that reads as a plain document.
bool holds_plain_document(const storage::Subfolder& place);

// Whether the PIN matches the protected profile's stored check text. Fails with the lockout, with
// a registry that cannot be read, with a data file that cannot be looked at or read, and where
// something else than the profile's folder stands at its place (storage::open_profile_folder).
Result<bool> verify_profile_pin(Context& context, std::string_view profile_id, std::string_view pin);
// Makes the profile the unlocked one; answers its registry entry as it was before this unlock. The
// unlock is recorded in the registry (last_used_at, last_active_id) before the profile is made the
// unlocked one: an answer of failure leaves it locked. The profile's folder is opened once (a link
// the user put at its place followed), and that folder is the one its saves and backups go to
// while it stays unlocked; something else at its place is an error, never an empty document.
Result<ProfileMeta> unlock_profile(Context& context, std::string_view profile_id,
                                   const std::optional<std::string>& pin);

Result<std::string> handle_verify_profile_pin(Context& context, const Args& args);
Result<std::string> handle_unlock_profile(Context& context, const Args& args);

}  // namespace mvd::commands
