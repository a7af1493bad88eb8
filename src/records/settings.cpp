/*
 * Supplies the default settings, which are simply the member initializers of Settings, and
 * converts a settings block to and from JSON.
 */
#include "records/settings.hpp"

#include "records/read_document.hpp"

namespace mvd {

Settings default_settings() { return Settings{}; }

std::string serialize_settings(const Settings& settings, JsonForm form) {
  return json::write_document(settings, form);
}

Result<Settings> deserialize_settings(std::string_view json_text) {
  return records_detail::read_whole<Settings>(json_text);
}

}  // namespace mvd
