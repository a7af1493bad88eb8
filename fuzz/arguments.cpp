// Command arguments as the bridge hands them over: one JSON text read by the generic value reader,
// then decoded for each of the 45 commands without running any. Oracles: the value writes back to
// itself (read, write, read again gives the same value and the same text); the byte entry point
// reads only what the text one reads, alike; a decoded text is always UTF-8; every rejection is
// one valid JSON string.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "text/unicode.hpp"

namespace {

using namespace mvd;

bool is_text_kind(commands::ArgKind kind) {
  return kind == commands::ArgKind::Text || kind == commands::ArgKind::OptionalText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Expected<json::Value> from_text = json::parse_value(text, json::Input::Text);
  json::Expected<json::Value> from_bytes = json::parse_value(text, json::Input::Bytes);
  if (from_bytes.ok()) FUZZ_CHECK(from_text.ok() && *from_text == *from_bytes, "the byte entry point reads alike");
  if (!from_text.ok()) return 0;
  const json::Value& args = *from_text;

  for (json::Form form : {json::Form::Command, json::Form::File}) {
    const std::string written = json::to_json(args, form);
    json::Expected<json::Value> again = json::parse_value(written, json::Input::Text);
    FUZZ_CHECK_SAYING(again.ok(), "a written value reads back", written);
    FUZZ_CHECK(*again == args, "it reads back as the same value");
    FUZZ_CHECK(json::to_json(*again, form) == written, "writing it again gives the same text");
  }

  for (const commands::CommandSpec& spec : commands::command_table()) {
    commands::Args decoded;
    std::optional<commands::Answer> rejected = commands::decode_arguments(spec, args, decoded);
    if (rejected) {
      FUZZ_CHECK(!rejected->ok, "a rejection is a failure");
      json::Expected<json::Value> answer = json::parse_value(rejected->json, json::Input::Bytes);
      FUZZ_CHECK_SAYING(answer.ok() && answer->kind() == json::Value::Kind::String,
                        "a rejection is one JSON string of UTF-8", rejected->json);
      continue;
    }
    for (const commands::ArgSpec& arg : spec.args) {
      if (arg.kind == commands::ArgKind::Text) {
        FUZZ_CHECK(text::is_valid_utf8(decoded.text(arg.key)), "a decoded text is UTF-8");
      } else if (is_text_kind(arg.kind)) {
        const std::optional<std::string>& given = decoded.optional_text(arg.key);
        FUZZ_CHECK(!given || text::is_valid_utf8(*given), "a decoded optional text is UTF-8");
      }
    }
  }
  return 0;
}
