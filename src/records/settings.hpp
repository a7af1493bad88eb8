#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "records/form.hpp"
#include "text/result.hpp"

namespace mvd {

// The per-profile settings block of a data document. No key is required: a missing key takes the
// default below. The three PIN fields take null (none); the other two refuse null.
struct Settings {
  std::optional<std::string> pin_hash;   // copy of the PIN check text; never read back
  std::optional<std::string> pin_salt;
  std::optional<std::uint32_t> pin_length;  // bytes of the PIN's UTF-8 text
  std::uint32_t lock_timeout_minutes = 5;   // 0 is stored as it is
  bool show_intro_on_launch = true;

  bool operator==(const Settings&) const = default;
};

// No PIN values, lock timeout 5, introduction shown. Same as Settings{}.
Settings default_settings();

// The settings object in the given form (stored files only use the file form).
std::string serialize_settings(const Settings& settings, JsonForm form);

// Reads one settings object from a whole JSON text (Serialization error on failure).
Result<Settings> deserialize_settings(std::string_view json_text);

}  // namespace mvd

namespace mvd::json {

template <>
struct Codec<Settings> {
  static constexpr Field<Settings> fields[] = {
      optional<&Settings::pin_hash>("pin_hash"),
      optional<&Settings::pin_salt>("pin_salt"),
      optional<&Settings::pin_length>("pin_length"),
      defaulted<&Settings::lock_timeout_minutes>("lock_timeout_minutes"),
      defaulted<&Settings::show_intro_on_launch>("show_intro_on_launch"),
  };
  static bool read(Reader& r, Settings& out) { return read_record(r, out, "struct Settings", fields); }
  static void write(Writer& w, const Settings& v) { write_record(w, v, fields); }
};

}  // namespace mvd::json
