#pragma once

// The assistant's words and command line, the tab title and the tab colour, as pure functions.
// The terminal command lines around them are the platform's (platform/linux/terminal,
// platform/windows/command_lines).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.hpp"

namespace mvd::commands {

// What the assistant is started with, taken from the project (and the resumed session).
struct AssistantOptions {
  std::optional<std::string> resume_session_id;  // the assistant's own id of a resumed session
  bool skip_permissions = false;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::string> initial_prompt;  // the empty text adds no word
};

// The assistant's words as an argument list: "claude", then its options, each word its raw text
// (nothing escaped or quoted), then "--" and the prompt, so that a prompt beginning with "-" is
// never read as an option. This is what a terminal on Linux is handed.
std::vector<std::string> assistant_words(const AssistantOptions& options);

// A session id that the assistant would read as an option (it begins with "-") is refused, where it
// is added and where a launch would use it: "--resume" takes its value only when that value does
// not look like an option, so such an id would become an option of its own.
Status check_session_id(std::string_view session_id);

// One text escaped and quoted for the console's command line: ! % & ( ) < > ^ | get a caret before
// them, a double quote becomes \", a run of backslashes before an inner double quote or before the
// closing quote is doubled, and the whole is enclosed in double quotes.
std::string quote_assistant_text(std::string_view text);

// The assistant's command line for the console: the words joined by single blanks, with the
// session id, the model and the prompt quoted by quote_assistant_text ("--" before the prompt, as
// in assistant_words).
std::string assistant_command_line(const AssistantOptions& options);

// The title of a tab whose project's name keeps nothing but blanks.
inline constexpr std::string_view kUntitledTab = "Claude Code";

// The tab title: the project's name keeping only Unicode letters and digits and the characters
// blank ' ( ) + , - . : [ ] _ (everything else dropped); kUntitledTab where that leaves nothing
// but blanks.
std::string tab_title(std::string_view project_name);

// The tab colour: the project's colour trimmed, when it is a hexadecimal colour; otherwise none.
std::optional<std::string> tab_color(const std::optional<std::string>& project_color);

}  // namespace mvd::commands
