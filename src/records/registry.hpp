#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "platform/services.hpp"
#include "records/form.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd {

// A profile's entry in the registry. Required on reading: the first six fields; needs_naming
// defaults to false.
struct ProfileMeta {
  std::string id;  // UUID; also the name of the profile's folder
  std::string name;
  std::string color;
  bool has_pin = false;
  text::Instant created_at;
  text::Instant last_used_at;  // equals created_at until the first unlock
  bool needs_naming = false;

  bool operator==(const ProfileMeta&) const = default;
};

// The registry document (profiles.json). schema_version is required; a missing profiles gives
// an empty list (null fails); last_active_id is optional.
struct ProfilesRegistry {
  std::uint32_t schema_version = 1;  // written back as read
  std::vector<ProfileMeta> profiles;
  std::optional<std::string> last_active_id;

  bool operator==(const ProfilesRegistry&) const = default;
};

// Schema version 1, no profiles, no last active id.
ProfilesRegistry default_profiles_registry();

// A new entry: a fresh id, the given values, created_at and last_used_at from one reading of the
// clock.
ProfileMeta new_profile_meta(std::string name, std::string color, bool has_pin, bool needs_naming,
                             platform::Clock& clock, platform::Random& random);

// One entry in the given form (list_profiles, create_profile, get_active_profile, unlock_profile).
std::string serialize_profile_meta(const ProfileMeta& meta, JsonForm form);
// A JSON array of entries in the given order.
std::string serialize_profile_metas(const std::vector<ProfileMeta>& metas, JsonForm form);

// Reads one entry from a whole JSON text (Serialization error on failure).
Result<ProfileMeta> deserialize_profile_meta(std::string_view json_text);

// The file-form text of the registry, as save_profiles_registry writes it.
Result<std::string> profiles_registry_to_json_pretty(const ProfilesRegistry& registry);

// Reads the registry from the text of profiles.json (Serialization error on failure; the storage
// layer turns any failure into the default registry).
Result<ProfilesRegistry> deserialize_profiles_registry(std::string_view json_text);

}  // namespace mvd

namespace mvd::json {

template <>
struct Codec<ProfileMeta> {
  static constexpr Field<ProfileMeta> fields[] = {
      required<&ProfileMeta::id>("id"),
      required<&ProfileMeta::name>("name"),
      required<&ProfileMeta::color>("color"),
      required<&ProfileMeta::has_pin>("has_pin"),
      required<&ProfileMeta::created_at>("created_at"),
      required<&ProfileMeta::last_used_at>("last_used_at"),
      defaulted<&ProfileMeta::needs_naming>("needs_naming"),
  };
  static bool read(Reader& r, ProfileMeta& out) {
    return read_record(r, out, "struct ProfileMeta", fields);
  }
  static void write(Writer& w, const ProfileMeta& v) { write_record(w, v, fields); }
};

template <>
struct Codec<ProfilesRegistry> {
  static constexpr Field<ProfilesRegistry> fields[] = {
      required<&ProfilesRegistry::schema_version>("schema_version"),
      defaulted<&ProfilesRegistry::profiles>("profiles"),
      optional<&ProfilesRegistry::last_active_id>("last_active_id"),
  };
  static bool read(Reader& r, ProfilesRegistry& out) {
    return read_record(r, out, "struct ProfilesRegistry", fields);
  }
  static void write(Writer& w, const ProfilesRegistry& v) { write_record(w, v, fields); }
};

}  // namespace mvd::json
