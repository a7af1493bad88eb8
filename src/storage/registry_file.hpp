#pragma once

#include <filesystem>
#include <string_view>

#include "platform/services.hpp"
#include "records/registry.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// What <config>/profiles.json holds, decided once per reading from what the entry there is
// (looked at without following a link) and from the read itself.
enum class RegistryState {
  Read,        // a registry; an id listed twice counts once, as its first entry
  Missing,     // nothing stands there
  Damaged,     // its bytes were read and form no registry (not UTF-8, not JSON, not a registry, larger
               // than any registry)
  NoFile,      // what stands there is no regular file (a folder, a FIFO, a device, a socket, a link
               // to one of those): no registry was ever written there
  Unreadable,  // it cannot be read: any other failure, also an open that answers "not found" or "no
               // such device" for a file that is there (an I/O error, no permission)
};
struct RegistryFile {
  RegistryState state = RegistryState::Missing;
  ProfilesRegistry registry = default_profiles_registry();  // the default one unless Read
  AppError error{AppError::Kind::Io, ""};                   // why it is not Read
};
RegistryFile read_registry_file();

// The Message of a registry that cannot be read: "Failed to read the profiles registry: " and the
// system's text of the failure (`io`, an Io error).
AppError registry_unreadable(const AppError& io);

// The registry as the commands take it: the registry read; the default registry (schema_version 1,
// no profiles, last_active_id none) when profiles.json is missing or damaged; registry_unreadable
// when it cannot be read, since an empty list in its place would hide every profile and the next
// save would lose them.
Result<ProfilesRegistry> load_registry();

// The same, with the default registry whenever no registry can be had. Never fails.
ProfilesRegistry load_profiles_registry();

// The registry read, or why there is none (the reader's or the file's error).
Result<ProfilesRegistry> read_profiles_registry();

// What a registry write takes the place of. By default it is made from a registry that read, and
// keeps every profile that registry lists.
struct RegistryWrite {
  // Made without a registry that read (from the profile folders, or new): it never takes the place
  // of one that reads.
  bool rebuilt = false;
  // The one profile that the write leaves out on purpose (a deletion).
  std::string_view dropping;
};

// The answer of a write that would take the place of a registry that came to read meanwhile, or
// leave out a profile that the registry there lists: nothing is written.
AppError registry_changed();

// Writes the registry (file form) to <config>/profiles.json through write_replacing, creating
// the configuration folder first (0700). Right before, profiles.json is read again: one that
// cannot be read is never replaced (registry_unreadable); one that reads is never replaced by a
// rebuilt registry, nor by one that lacks a profile it lists other than `write.dropping`
// (registry_changed), so that no write ever holds fewer profiles than the registry it replaces;
// one that is damaged is first kept beside it as "profiles.json.unreadable-" + UTC time as 14
// digits (YYYYMMDDhhmmss, from the clock): a regular file by a hard link, anything else (a folder,
// a FIFO, a link) moved there as it is, never followed. Fails with Io or Serialization, or with
// those two messages; on failure the previous file is unchanged, unless `in_place` is set: the new
// registry was renamed into place and only the flush of the folder after it failed.
Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock, bool* in_place = nullptr,
                              const RegistryWrite& write = {});
// The same with the system clock.
Status save_profiles_registry(const ProfilesRegistry& registry);

// The name under which a damaged registry is kept beside profiles.json: profiles.json.unreadable-
// followed by the clock's UTC time as 14 digits.
std::filesystem::path kept_registry_path(platform::Clock& clock);

}  // namespace mvd::storage
