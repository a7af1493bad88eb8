#pragma once

#include <optional>
#include <string>

#include "platform/services.hpp"
#include "records/registry.hpp"
#include "records/settings.hpp"
#include "storage/registry_file.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The PIN check an older plain document keeps in its settings. The migration marks such a
// profile protected and the unlocking commands check the PIN against it, so both go through this
// one test: none without a pin_hash; a missing or null pin_salt is the empty salt (the check is
// then SHA-256 of the PIN alone).
struct PlainPinCheck {
  std::string pin_hash;
  std::string pin_salt;
};
std::optional<PlainPinCheck> plain_document_pin_check(const Settings& settings);

// Mends the registry's PIN flags where a profile's data file says otherwise: an envelope is
// protected, a plain document without a PIN check is not. A plain document that carries a check
// opens with that PIN or without one as the flag says, and a data file that is missing, damaged
// or cannot be read tells nothing: those flags stay. Only the first bytes of a data file are read,
// unless its flag says PIN and it does not open as the program writes envelopes. Answers whether
// a flag changed; nothing is written.
bool mend_pin_flags(const Folder& config, ProfilesRegistry& registry);
// The same in the configuration folder opened for it.
bool mend_pin_flags(ProfilesRegistry& registry);

// Turns the older single-file layout (<config>/data.json with its backups beside it) into one
// profile: moves the data file and every file passing the backup name test into a new profile
// folder and writes a registry listing that profile, as the last active one, named after USERNAME
// (else USER, else "Default") and marked as needing a name. Only real files of this user are the
// older layout's (found_entries): a link or a folder under those names stays where it is.
// The data file is moved unchanged in content; the moved files get mode 0600 and the
// configuration and profile folders 0700, as the program's own files have. The profile has a PIN
// when the file is an envelope ("encrypted": true) or a plain document carrying a PIN check
// (plain_document_pin_check).
//
// Wherever no registry reads (`file`, one reading of profiles.json: missing, damaged or no file), no
// profile is hidden: the older layout is moved where no registry file was ever written (nothing,
// or no regular file, stands at its name), and every profile folder that holds a data file (a real
// folder of this user whose name has the form of a profile id, is_uuid_v4_text) is listed too,
// after the older layout's profile when there is one, by folder name, each as above, its PIN flag
// from its data file, the second and later ones named with " 2", " 3"... after the user's name.
// What stands at profiles.json is kept beside it as save_profiles_registry keeps it (a damaged
// registry, a folder). A registry that cannot be read is no damaged one: the migration then fails
// with registry_unreadable and writes nothing. So a migration cut short after data.json had moved
// (no registry, one such folder) is finished too: the backups still in the configuration folder
// follow into that folder, and a crash at any moment leaves either the older layout or a profile
// that the next start lists.
//
// None when a registry reads, or there is neither an older data file to move nor such a folder
// (the first run). Fails with Io when the profile folder cannot be made or data.json cannot be
// moved (the older file then stays where it was), when a backup cannot be moved or the
// configuration folder listed (a migration is done only once every file of the older layout is in
// the profile's folder), when a look at the older data file, the profiles folder or a profile
// folder fails, when the profiles folder cannot be listed to its end or a data file cannot be read
// (nothing is written: a look that fails is never taken for "nothing there"), or with the registry
// write's error; in these cases, and
// when memory runs out, data.json and the backups moved by this run are moved back, the empty
// profile folder and any profiles.json the failed write left are removed, so that the next start
// tries again (folders that were there stay in place, for the next start to list). Each move is a
// step (file_step_done). Nothing outside the configuration folder is ever moved, written or
// removed. Answers the registry written. Everything is done in the configuration folder the
// caller's registry lock was taken in, which it holds since before `file` was read there.
Result<std::optional<ProfilesRegistry>> migrate_profiles_from(const RegistryLock& lock, const RegistryFile& file,
                                                              platform::Environment& env, platform::Clock& clock,
                                                              platform::Random& random);
// The same from a reading of its own (under the registry's lock where there is anything to
// write), answering the first profile listed.
Result<std::optional<ProfileMeta>> migrate_profiles(platform::Environment& env, platform::Clock& clock,
                                                    platform::Random& random);
// The same with the process environment, the system clock and the system random source.
Result<std::optional<ProfileMeta>> migrate_profiles();

}  // namespace mvd::storage
