#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.hpp"
#include "result.hpp"
#include "shell/bridge.hpp"

namespace mvd::json {
class Value;
}

namespace mvd::shell {

// The framework services the page calls (file choosers, the URL opener, the temporary folder),
// with their arguments and answers. What needs the desktop goes through Desktop; the rest is here.

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file

  bool operator==(const FileFilter&) const = default;
};

struct ChooserRequest {
  enum class Kind { OpenFile, OpenFolder, SaveFile };

  Kind kind = Kind::OpenFile;
  bool multiple = false;  // open only: the answer is then a list
  std::string title;      // the chooser's title (a default of its kind when not given)
  std::vector<FileFilter> filters;
  std::string folder;  // where it opens (absolute; for open also a file to preselect); empty: the home folder
  std::string name;    // save: the proposed file name
  bool create_folders = true;

  bool operator==(const ChooserRequest&) const = default;
};

// What the services need of the desktop. Called on the main thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Shows the chooser without blocking; `reply` gets chooser_answer(...) once the user has answered.
  virtual void choose(const ChooserRequest& request, Reply reply) = 0;
  // Opens an address with the system's default handler for its scheme; the error's text is the
  // system's own.
  virtual Status open_uri(const std::string& address) = 0;
};

// Reads the `options` of dialog open and dialog save; the error is the rejection's text.
Result<ChooserRequest> read_open_request(const json::Value& args);
Result<ChooserRequest> read_save_request(const json::Value& args);

// The chooser's title when the page gives none.
std::string_view default_chooser_title(ChooserRequest::Kind kind);

// The file-name pattern for one filter extension, matching it in any letter case: "json" is
// "*.[jJ][sS][oO][nN]"; "*" matches every file.
std::string filter_pattern(std::string_view extension);

// The chooser's answer: null when cancelled (none), else the path, or a list of paths for a
// multiple choice. A path that is not valid UTF-8 is an error, never a changed path.
BridgeAnswer chooser_answer(const ChooserRequest& request, const std::optional<std::vector<std::string>>& chosen);

// The URL opener's scope check: the address matches one of the allowed patterns, its scheme
// compared in any letter case.
bool opener_scope_allows(std::string_view address);

// The address as it is handed to the system: its scheme in lower case, the rest unchanged.
std::string with_lower_case_scheme(std::string_view address);

// "Not allowed to open url URL", with " with APP" when an application was named.
std::string not_allowed_url_text(std::string_view address, const std::optional<std::string>& with);

// The system's temporary folder: $TMPDIR when it is an absolute UTF-8 path, else "/tmp".
std::string temp_directory(const platform::Environment& environment);

// The path service's number for the temporary folder, the only one this program resolves.
inline constexpr std::uint32_t kTempDirectory = 12;

// The answer of a framework command that is granted but that this program does not provide.
std::string not_available_text(std::string_view name);

// Runs one granted framework command. The answer comes back at once, or (a file chooser) later
// through `later`, and then none is returned.
std::optional<BridgeAnswer> run_service(Desktop& desktop, const platform::Environment& environment,
                                        std::string_view name, const json::Value& args, Reply later);

// The URL opener's script, added to the page when its document is created: a primary click on a
// link that opens a new window (target "_blank", or Ctrl or Shift held) to an http, https, mailto
// or tel address is handed to open_url through the message handler `handler`, and the page stays
// where it is. Every other click is left to the page.
std::string link_click_script(std::string_view handler);

}  // namespace mvd::shell
