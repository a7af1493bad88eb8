#pragma once

#include "platform/services.hpp"
#include "records/registry.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The ProfilesRegistry of <config>/profiles.json. Never fails: a missing, unreadable or damaged
// file (not UTF-8, not JSON, not a registry) gives the default registry (schema_version 1, no
// profiles, last_active_id none), and nothing is reported or written.
ProfilesRegistry load_profiles_registry();

// The same, telling a registry that cannot be had apart: the reader's or the file's error when
// profiles.json is missing, unreadable or damaged.
Result<ProfilesRegistry> read_profiles_registry();

// Writes the registry (file form) to <config>/profiles.json through write_replacing, creating the
// configuration folder first (0700). When a profiles.json exists that cannot be read as a registry,
// it is first kept beside it as "profiles.json.unreadable-" + UTC time as 14 digits
// (YYYYMMDDhhmmss, from the clock), so that no profile is lost for good. Fails with Io or
// Serialization; on failure the previous file is unchanged.
Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock);
// The same with the system clock.
Status save_profiles_registry(const ProfilesRegistry& registry);

}  // namespace mvd::storage
