#pragma once

#include <filesystem>

#include "platform/services.hpp"
#include "records/registry.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// What <config>/profiles.json holds.
enum class RegistryState {
  Read,        // a registry
  Missing,     // no such file
  Damaged,     // its bytes were read and form no registry (not UTF-8, not JSON, not a registry, larger
               // than any registry), or it is no regular file (a folder, a FIFO, a device)
  Unreadable,  // it cannot be read: any other failure (an I/O error, no permission)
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

// Writes the registry (file form) to <config>/profiles.json through write_replacing, creating the
// configuration folder first (0700). A profiles.json that cannot be read is never replaced: the
// save fails with registry_unreadable and writes nothing. When a regular profiles.json exists that
// is damaged, it is first kept beside it as "profiles.json.unreadable-" + UTC time as 14 digits
// (YYYYMMDDhhmmss, from the clock), so that no profile is lost for good. Fails with Io or
// Serialization; on failure the previous file is unchanged, unless `in_place` is set: the new
// registry was renamed into place and only the flush of the folder after it failed.
Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock, bool* in_place = nullptr);
// The same with the system clock.
Status save_profiles_registry(const ProfilesRegistry& registry);

// The name under which a damaged registry is kept beside profiles.json: profiles.json.unreadable-
// followed by the clock's UTC time as 14 digits.
std::filesystem::path kept_registry_path(platform::Clock& clock);

}  // namespace mvd::storage
