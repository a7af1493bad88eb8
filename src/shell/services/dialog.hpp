#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/answer.hpp"
#include "text/result.hpp"

namespace mvd::json {
class Value;
}

namespace mvd::shell {

// The native dialogs' service: the page's dialog open (a file or a folder to open) and dialog save
// (a file to save to), shown by the Desktop without blocking.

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
commands::Answer chooser_answer(const ChooserRequest& request, const std::optional<std::vector<std::string>>& chosen);

}  // namespace mvd::shell
