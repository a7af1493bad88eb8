/*
 * Answers the page's request for a system folder given by number. The arguments are checked one
 * after the other, the first problem ends the call with its text, and only the temporary folder's
 * number gets a path, taken from the environment.
 */
#include "shell/services/path.hpp"

#include "json/value.hpp"
#include "json/writer.hpp"
#include "text/unicode.hpp"

namespace mvd::shell {

namespace {

commands::Answer failure(std::string_view text) { return {false, json::quote(text)}; }

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

commands::Answer resolve_directory(const platform::Environment& environment, const json::Value& args) {
  const json::Value* directory = args.find("directory");
  if (directory == nullptr) return failure(commands::missing_key_text("resolve_directory", "directory"));
  json::Expected<std::uint32_t> number = json::value_to_u32(*directory);
  if (!number) return failure(commands::invalid_args_text("resolve_directory", "directory", number.error().text()));
  // A null `path` counts as absent; any other value is refused, even an empty string.
  if (const json::Value* path = args.find("path"); path != nullptr && !path->is_null()) {
    return failure(commands::invalid_args_text("resolve_directory", "path",
                                               "a path below the folder is not available in this build"));
  }
  if (*number != kTempDirectory) {
    return failure("Directory " + std::to_string(*number) + " is not available in this build");
  }
  return {true, json::quote(temp_directory(environment))};
}

std::string temp_directory(const platform::Environment& environment) {
  std::optional<std::string> tmpdir = environment.get("TMPDIR");
  // A relative value such as "tmp" would depend on the working directory, and the answer must be
  // valid JSON text, so either defect leads to the fallback.
  if (tmpdir && is_absolute(*tmpdir) && text::is_valid_utf8(*tmpdir)) return *tmpdir;
  return "/tmp";
}

}  // namespace mvd::shell
