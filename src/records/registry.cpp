/*
 * Makes profile entries and the registry that lists them, and converts both to and from JSON.
 * Entries can be written in either form, while the registry text always uses the file form.
 */
#include "records/registry.hpp"

#include "records/read_document.hpp"
#include "text/uuid.hpp"

namespace mvd {

// Positional values in field order: schema version, profiles, last active id.
ProfilesRegistry default_profiles_registry() { return ProfilesRegistry{1, {}, std::nullopt}; }

ProfileMeta new_profile_meta(std::string name, std::string color, bool has_pin, bool needs_naming,
                             platform::Clock& clock, platform::Random& random) {
  ProfileMeta meta;
  meta.id = text::new_uuid_v4(random);
  meta.name = std::move(name);
  meta.color = std::move(color);
  meta.has_pin = has_pin;
  meta.created_at = clock.now_utc();
  // Copied instead of read again, because a second clock reading could differ and the two times
  // would no longer be equal.
  meta.last_used_at = meta.created_at;  // one reading for both
  meta.needs_naming = needs_naming;
  return meta;
}

std::string serialize_profile_meta(const ProfileMeta& meta, JsonForm form) {
  return json::write_document(meta, form);
}

std::string serialize_profile_metas(const std::vector<ProfileMeta>& metas, JsonForm form) {
  return json::write_document(metas, form);
}

Result<ProfileMeta> deserialize_profile_meta(std::string_view json_text) {
  return records_detail::read_whole<ProfileMeta>(json_text);
}

Result<std::string> profiles_registry_to_json_pretty(const ProfilesRegistry& registry) {
  return json::write_document(registry, JsonForm::File);
}

Result<ProfilesRegistry> deserialize_profiles_registry(std::string_view json_text) {
  return records_detail::read_whole<ProfilesRegistry>(json_text);
}

}  // namespace mvd
