// The profiles registry as it comes from profiles.json. Oracle: a registry that reads writes a
// text that reads back to the same registry, and writing that again gives the same text, so the
// registry is never rewritten in a form the reader refuses; its entries' command form is valid
// JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/value.hpp"
#include "records/registry.hpp"
#include "text/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mvd;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As the file is read: whole-file UTF-8 first.
  if (!text::is_valid_utf8(text)) return 0;
  Result<ProfilesRegistry> first = deserialize_profiles_registry(text);
  if (!first.ok()) return 0;

  Result<std::string> written = profiles_registry_to_json_pretty(*first);
  FUZZ_CHECK(written.ok(), "a registry that read can be written");
  Result<ProfilesRegistry> again = deserialize_profiles_registry(*written);
  FUZZ_CHECK_SAYING(again.ok(), "a written registry reads back", (again.ok() ? "" : again.error().text) + "\n" + *written);
  FUZZ_CHECK(*again == *first, "it reads back as the same registry");
  Result<std::string> written_again = profiles_registry_to_json_pretty(*again);
  FUZZ_CHECK(written_again.ok() && *written_again == *written, "writing it again gives the same text");

  const std::string command = serialize_profile_metas(first->profiles, JsonForm::Command);
  json::Expected<json::Value> value = json::parse_value(command, json::Input::Bytes);
  FUZZ_CHECK_SAYING(value.ok(), "the entries' command form is valid JSON", command);
  FUZZ_CHECK(json::to_json(*value, json::Form::Command) == command, "the command form is the compact form");
  return 0;
}
