/*
 * Turns the options of the open and save dialog commands into a ChooserRequest, and the user's
 * choice back into a JSON answer. Options are read in full before the desktop is asked, so a bad
 * one is refused at once with an error text and no chooser appears. Otherwise the command returns
 * no answer, and the desktop later passes the chosen paths through chooser_answer to `later`. The
 * reader keeps the text of the failure that stopped it, which the request functions hand on as
 * their error.
 */
#include "shell/services/dialog.hpp"

#include "json/value.hpp"
#include "json/writer.hpp"
#include "shell/services.hpp"
#include "text/unicode.hpp"

namespace mvd::shell {

namespace {

commands::Answer failure(std::string_view text) { return {false, json::quote(text)}; }

// Reads the members of one options object, each optional (absent or null means none).
class OptionsReader {
 public:
  // Keeps a view and a reference, not copies, so the command name and the options have to outlive
  // the reader.
  OptionsReader(std::string_view command, const json::Value& options) : command_(command), options_(options) {}

  // True also when the member is absent: `out` then keeps the value it had, which is how the
  // request's defaults survive. False means a wrong type, with the text in error().
  bool text(std::string_view key, std::string& out) {
    const json::Value* found = present(key);
    if (found == nullptr) return true;
    if (found->kind() != json::Value::Kind::String) return fail(key, commands::invalid_type_reason(*found, "a string"));
    out = found->as_string();
    return true;
  }

  bool boolean(std::string_view key, bool& out) {
    const json::Value* found = present(key);
    if (found == nullptr) return true;
    if (found->kind() != json::Value::Kind::Boolean)
      return fail(key, commands::invalid_type_reason(*found, "a boolean"));
    out = found->as_bool();
    return true;
  }

  // Stops at the first bad item. Filters before it are already in `out` by then, so the caller has
  // to discard the request on false.
  bool filters(std::vector<FileFilter>& out) {
    const json::Value* found = present("filters");
    if (found == nullptr) return true;
    if (found->kind() != json::Value::Kind::Array)
      return fail("filters", commands::invalid_type_reason(*found, "a sequence"));
    for (const json::Value& item : found->as_array()) {
      if (item.kind() != json::Value::Kind::Object)
        return fail("filters", commands::invalid_type_reason(item, "a filter"));
      FileFilter filter;
      const json::Value* name = item.find("name");
      // Inside a filter both members are required: an absent one is reported as missing, while a
      // null one is found and fails the type check below.
      if (name == nullptr) return fail("filters", "missing field `name`");
      if (name->kind() != json::Value::Kind::String)
        return fail("filters", commands::invalid_type_reason(*name, "a string"));
      filter.name = name->as_string();
      const json::Value* extensions = item.find("extensions");
      if (extensions == nullptr) return fail("filters", "missing field `extensions`");
      if (extensions->kind() != json::Value::Kind::Array) {
        return fail("filters", commands::invalid_type_reason(*extensions, "a sequence"));
      }
      for (const json::Value& extension : extensions->as_array()) {
        if (extension.kind() != json::Value::Kind::String)
          return fail("filters", commands::invalid_type_reason(extension, "a string"));
        filter.extensions.push_back(extension.as_string());
      }
      out.push_back(std::move(filter));
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  const json::Value* present(std::string_view key) const {
    const json::Value* found = options_.find(key);
    return found == nullptr || found->is_null() ? nullptr : found;
  }

  // Builds the text "`title`: reason" for the options argument. It always returns false so that a
  // reader can report and leave in one statement.
  bool fail(std::string_view key, std::string_view reason) {
    std::string where = "`";
    where += key;
    where += "`: ";
    where += reason;
    error_ = commands::invalid_args_text(command_, "options", where);
    return false;
  }

  std::string_view command_;
  const json::Value& options_;
  std::string error_;
};

// The pointer returned points into `args` and is valid only as long as that is.
Result<const json::Value*> options_of(std::string_view command, const json::Value& args) {
  const json::Value* options = args.find("options");
  if (options == nullptr) return AppError::message(commands::missing_key_text(command, "options"));
  if (options->kind() != json::Value::Kind::Object) {
    return AppError::message(commands::invalid_type_text(command, "options", *options, "an object"));
  }
  return options;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<commands::Answer> dialog_open(Desktop& desktop, const json::Value& args, Reply later) {
  Result<ChooserRequest> request = read_open_request(args);
  if (!request) return failure(request.error().text);
  desktop.choose(*request, std::move(later));
  // No answer yet: `later` now belongs to the desktop. On the refusal above it is dropped
  // uncalled, so the page gets one answer, not two.
  return std::nullopt;
}

std::optional<commands::Answer> dialog_save(Desktop& desktop, const json::Value& args, Reply later) {
  Result<ChooserRequest> request = read_save_request(args);
  if (!request) return failure(request.error().text);
  desktop.choose(*request, std::move(later));
  return std::nullopt;
}

Result<ChooserRequest> read_open_request(const json::Value& args) {
  Result<const json::Value*> options = options_of("open", args);
  if (!options) return options.error();
  OptionsReader reader("open", **options);
  ChooserRequest request;
  bool directory = false, recursive = false;
  std::string default_path;
  // The chain ends at the first member that fails, so error() describes that one. `recursive` is
  // checked for its type but does not enter the request.
  if (!reader.text("title", request.title) || !reader.filters(request.filters) ||
      !reader.boolean("multiple", request.multiple) || !reader.boolean("directory", directory) ||
      !reader.text("defaultPath", default_path) || !reader.boolean("recursive", recursive) ||
      !reader.boolean("canCreateDirectories", request.create_folders)) {
    return AppError::message(reader.error());
  }
  request.kind = directory ? ChooserRequest::Kind::OpenFolder : ChooserRequest::Kind::OpenFile;
  // Where the chooser opens; the desktop tells a folder from a file to preselect.
  if (is_absolute(default_path)) request.folder = default_path;
  return request;
}

Result<ChooserRequest> read_save_request(const json::Value& args) {
  Result<const json::Value*> options = options_of("save", args);
  if (!options) return options.error();
  OptionsReader reader("save", **options);
  ChooserRequest request;
  request.kind = ChooserRequest::Kind::SaveFile;
  std::string default_path;
  if (!reader.text("title", request.title) || !reader.filters(request.filters) ||
      !reader.text("defaultPath", default_path) || !reader.boolean("canCreateDirectories", request.create_folders)) {
    return AppError::message(reader.error());
  }
  // "name.json" proposes a name; "/folder/name.json" also the folder; "/folder/" only the folder.
  std::size_t slash = default_path.rfind('/');
  // Without a slash the whole text is the proposed name, and no folder is set.
  if (slash == std::string::npos) {
    request.name = default_path;
  } else {
    // For "/name.json" the slash is at 0 and the part before it would be empty, so the root is
    // named outright. A relative "sub/name.json" sets no folder and still proposes "name.json".
    if (is_absolute(default_path)) request.folder = slash == 0 ? "/" : default_path.substr(0, slash);
    request.name = default_path.substr(slash + 1);
  }
  return request;
}

std::string_view default_chooser_title(ChooserRequest::Kind kind) {
  switch (kind) {
    case ChooserRequest::Kind::OpenFile: return "Open File";
    case ChooserRequest::Kind::OpenFolder: return "Open Folder";
    case ChooserRequest::Kind::SaveFile: return "Save File";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// Makes a glob that ignores the case of ASCII letters by giving each one a pair: "mp3" becomes
// "*.[mM][pP]3". A lone "*" stays as it is and matches every file.
std::string filter_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = lower_ascii(c);
    char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    // The two forms differ only for letters; digits, punctuation and non-ASCII bytes fall through
    // to the branches below.
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Taken literally, not as a pattern of its own.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

commands::Answer chooser_answer(const ChooserRequest& request, const std::optional<std::vector<std::string>>& chosen) {
  // Cancelling is a successful answer of null, not an error.
  if (!chosen || chosen->empty()) return {true, "null"};
  // One path that is not UTF-8 fails the whole answer, since JSON text has to be valid Unicode.
  for (const std::string& path : *chosen) {
    if (!text::is_valid_utf8(path)) return failure("The chosen path is not valid UTF-8");
  }
  // The shape follows the request, not the number of paths: with `multiple` set, a single choice
  // still comes back as a list, ["/a"], and otherwise as "/a".
  if (!request.multiple) return {true, json::quote(chosen->front())};
  std::string list = "[";
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    if (i > 0) list += ',';
    json::append_quoted(list, (*chosen)[i]);
  }
  list += ']';
  return {true, std::move(list)};
}

}  // namespace mvd::shell
