// The stored data document as it comes from a file: the plain AppData and the envelope record.
// Oracle: a document that reads writes a text that reads back to the same document, and writing
// that again gives the same text, so a saved file always opens again. Both entry points (text
// and bytes) accept the same documents.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/value.hpp"
#include "records/project.hpp"
#include "storage/envelope.hpp"
#include "text/unicode.hpp"

namespace {

using namespace mvd;

void round_trip(const AppData& first) {
  Result<std::string> text = app_data_to_json_pretty(first);
  FUZZ_CHECK(text.ok(), "a document that read can be written");
  Result<AppData> again = deserialize_app_data(std::string_view(*text));
  FUZZ_CHECK_SAYING(again.ok(), "a written document reads back", (again.ok() ? "" : again.error().text) + "\n" + *text);
  FUZZ_CHECK(*again == first, "it reads back as the same document");
  Result<std::string> text_again = app_data_to_json_pretty(*again);
  FUZZ_CHECK(text_again.ok() && *text_again == *text, "writing it again gives the same text");

  // The command form (answers to the page) is one valid JSON value that the generic writer
  // writes back unchanged.
  const std::string command = serialize_projects(first.projects, JsonForm::Command);
  json::Expected<json::Value> value = json::parse_value(command, json::Input::Bytes);
  FUZZ_CHECK_SAYING(value.ok(), "the command form is valid JSON", command);
  FUZZ_CHECK(json::to_json(*value, json::Form::Command) == command, "the command form is the compact form");
}

void round_trip(const storage::EncryptedFile& first) {
  const std::string text = storage::serialize_encrypted_file(first, JsonForm::File);
  Result<storage::EncryptedFile> again = storage::deserialize_encrypted_file(text);
  FUZZ_CHECK_SAYING(again.ok(), "a written envelope reads back", text);
  FUZZ_CHECK(*again == first, "it reads back as the same envelope");
  FUZZ_CHECK(storage::serialize_encrypted_file(*again, JsonForm::File) == text, "writing it again gives the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = text::is_valid_utf8(text);

  Result<AppData> from_bytes = deserialize_app_data(bytes);
  FUZZ_CHECK(!from_bytes.ok() || utf8, "the byte entry point reads only UTF-8");
  if (utf8) {
    // The file path: the whole file is UTF-8 text, then the text entry point.
    Result<AppData> from_text = deserialize_app_data(text);
    FUZZ_CHECK(from_text.ok() == from_bytes.ok(), "both entry points accept the same documents");
    if (from_text.ok()) {
      FUZZ_CHECK(*from_text == *from_bytes, "and read them alike");
    } else {
      FUZZ_CHECK(from_text.error() == from_bytes.error(), "and refuse them alike");
    }
    Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(text);
    if (envelope.ok()) round_trip(*envelope);
  }
  if (from_bytes.ok()) round_trip(*from_bytes);
  return 0;
}
