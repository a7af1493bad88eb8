#include "shell/services.hpp"

#include <algorithm>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "text/unicode.hpp"

namespace mvd::shell {

namespace {

BridgeAnswer failure(std::string_view text) { return {false, json::quote(text)}; }

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string invalid_type(const json::Value& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

// Reads the members of one options object, each optional (absent or null means none).
class OptionsReader {
 public:
  OptionsReader(std::string_view command, const json::Value& options) : command_(command), options_(options) {}

  bool text(std::string_view key, std::string& out) {
    const json::Value* found = present(key);
    if (found == nullptr) return true;
    if (found->kind() != json::Value::Kind::String) return fail(key, invalid_type(*found, "a string"));
    out = found->as_string();
    return true;
  }

  bool boolean(std::string_view key, bool& out) {
    const json::Value* found = present(key);
    if (found == nullptr) return true;
    if (found->kind() != json::Value::Kind::Boolean) return fail(key, invalid_type(*found, "a boolean"));
    out = found->as_bool();
    return true;
  }

  bool filters(std::vector<FileFilter>& out) {
    const json::Value* found = present("filters");
    if (found == nullptr) return true;
    if (found->kind() != json::Value::Kind::Array) return fail("filters", invalid_type(*found, "a sequence"));
    for (const json::Value& item : found->as_array()) {
      if (item.kind() != json::Value::Kind::Object) return fail("filters", invalid_type(item, "a filter"));
      FileFilter filter;
      const json::Value* name = item.find("name");
      if (name == nullptr) return fail("filters", "missing field `name`");
      if (name->kind() != json::Value::Kind::String) return fail("filters", invalid_type(*name, "a string"));
      filter.name = name->as_string();
      const json::Value* extensions = item.find("extensions");
      if (extensions == nullptr) return fail("filters", "missing field `extensions`");
      if (extensions->kind() != json::Value::Kind::Array) {
        return fail("filters", invalid_type(*extensions, "a sequence"));
      }
      for (const json::Value& extension : extensions->as_array()) {
        if (extension.kind() != json::Value::Kind::String) return fail("filters", invalid_type(extension, "a string"));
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

  bool fail(std::string_view key, std::string_view reason) {
    std::string where = "`";
    where += key;
    where += "`: ";
    where += reason;
    error_ = invalid_args(command_, "options", where);
    return false;
  }

  std::string_view command_;
  const json::Value& options_;
  std::string error_;
};

Result<const json::Value*> options_of(std::string_view command, const json::Value& args) {
  const json::Value* options = args.find("options");
  if (options == nullptr) return AppError::message(missing_key(command, "options"));
  if (options->kind() != json::Value::Kind::Object) {
    return AppError::message(invalid_args(command, "options", invalid_type(*options, "an object")));
  }
  return options;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the address's scheme (RFC 3986: a letter, then letters, digits, "+", "-", "."),
// followed by ":"; 0 when it has none.
std::size_t scheme_length(std::string_view address) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (address.empty() || !letter(address.front())) return 0;
  for (std::size_t i = 1; i < address.size(); ++i) {
    char c = address[i];
    if (c == ':') return i;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// "*" stands for any run of characters, everything else for itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<BridgeAnswer> dialog_open(Desktop& desktop, const json::Value& args, Reply later) {
  Result<ChooserRequest> request = read_open_request(args);
  if (!request) return failure(request.error().text);
  desktop.choose(*request, std::move(later));
  return std::nullopt;
}

std::optional<BridgeAnswer> dialog_save(Desktop& desktop, const json::Value& args, Reply later) {
  Result<ChooserRequest> request = read_save_request(args);
  if (!request) return failure(request.error().text);
  desktop.choose(*request, std::move(later));
  return std::nullopt;
}

BridgeAnswer open_url(Desktop& desktop, const json::Value& args) {
  const json::Value* url = args.find("url");
  if (url == nullptr) return failure(missing_key("open_url", "url"));
  if (url->kind() != json::Value::Kind::String) {
    return failure(invalid_args("open_url", "url", invalid_type(*url, "a string")));
  }
  std::optional<std::string> with;
  if (const json::Value* app = args.find("with"); app != nullptr && !app->is_null()) {
    if (app->kind() != json::Value::Kind::String) {
      return failure(invalid_args("open_url", "with", invalid_type(*app, "a string")));
    }
    with = app->as_string();
  }
  const std::string& address = url->as_string();
  // The scope names no application: an address is only ever opened by the default handler. A NUL
  // would cut the address short on its way to the system, so it is never opened either.
  if (with || address.find('\0') != std::string::npos || !opener_scope_allows(address)) {
    return failure(not_allowed_url_text(address, with));
  }
  Status opened = desktop.open_uri(with_lower_case_scheme(address));
  if (!opened) return failure(opened.error().text);
  return {true, "null"};
}

BridgeAnswer resolve_directory(const platform::Environment& environment, const json::Value& args) {
  const json::Value* directory = args.find("directory");
  if (directory == nullptr) return failure(missing_key("resolve_directory", "directory"));
  json::Expected<std::uint32_t> number = json::value_to_u32(*directory);
  if (!number) return failure(invalid_args("resolve_directory", "directory", number.error().text()));
  if (const json::Value* path = args.find("path"); path != nullptr && !path->is_null()) {
    return failure(invalid_args("resolve_directory", "path", "a path below the folder is not available in this build"));
  }
  if (*number != kTempDirectory) {
    return failure("Directory " + std::to_string(*number) + " is not available in this build");
  }
  return {true, json::quote(temp_directory(environment))};
}

}  // namespace

Result<ChooserRequest> read_open_request(const json::Value& args) {
  Result<const json::Value*> options = options_of("open", args);
  if (!options) return options.error();
  OptionsReader reader("open", **options);
  ChooserRequest request;
  bool directory = false, recursive = false;
  std::string default_path;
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
  if (slash == std::string::npos) {
    request.name = default_path;
  } else {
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
  return "";
}

std::string filter_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = lower_ascii(c);
    char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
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

BridgeAnswer chooser_answer(const ChooserRequest& request, const std::optional<std::vector<std::string>>& chosen) {
  if (!chosen || chosen->empty()) return {true, "null"};
  for (const std::string& path : *chosen) {
    if (!text::is_valid_utf8(path)) return failure("The chosen path is not valid UTF-8");
  }
  if (!request.multiple) return {true, json::quote(chosen->front())};
  std::string list = "[";
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    if (i > 0) list += ',';
    json::append_quoted(list, (*chosen)[i]);
  }
  list += ']';
  return {true, std::move(list)};
}

std::string with_lower_case_scheme(std::string_view address) {
  std::string out(address);
  std::size_t length = scheme_length(address);
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length), out.begin(), lower_ascii);
  return out;
}

bool opener_scope_allows(std::string_view address) {
  std::string normalised = with_lower_case_scheme(address);
  return std::ranges::any_of(permissions::opener_allow_patterns(),
                             [&](std::string_view pattern) { return glob_match(pattern, normalised); });
}

std::string not_allowed_url_text(std::string_view address, const std::optional<std::string>& with) {
  std::string text = "Not allowed to open url " + std::string(address);
  if (with) text += " with " + *with;
  return text;
}

std::string temp_directory(const platform::Environment& environment) {
  std::optional<std::string> tmpdir = environment.get("TMPDIR");
  if (tmpdir && is_absolute(*tmpdir) && text::is_valid_utf8(*tmpdir)) return *tmpdir;
  return "/tmp";
}

std::string not_available_text(std::string_view name) {
  return "Command " + std::string(name) + " is not available in this build";
}

std::optional<BridgeAnswer> run_service(Desktop& desktop, const platform::Environment& environment,
                                        std::string_view name, const json::Value& args, Reply later) {
  if (name == "plugin:dialog|open") return dialog_open(desktop, args, std::move(later));
  if (name == "plugin:dialog|save") return dialog_save(desktop, args, std::move(later));
  if (name == "plugin:opener|open_url") return open_url(desktop, args);
  if (name == "plugin:path|resolve_directory") return resolve_directory(environment, args);
  return failure(not_available_text(name));
}

std::string link_click_script(std::string_view handler) {
  std::string script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[)JS";
  json::append_quoted(script, handler);
  script += R"JS(];
  if (!handler) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    try {
      Promise.resolve(handler.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } })).catch(() => {});
    } catch (_) {
      // nothing to show: a link click's failure is silent
    }
  });
})();
)JS";
  return script;
}

}  // namespace mvd::shell
