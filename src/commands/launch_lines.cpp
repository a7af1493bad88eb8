/*
 * Turns one AssistantOptions into the assistant's start in two forms, a list of raw words and a
 * single quoted line for the console, and derives a tab's title and colour from the project's
 * texts. Both builders test the same fields in the same order, so an option added to one belongs
 * in the other as well. Neither builder calls check_session_id, so a caller has to run it before
 * handing over an id to resume. Nothing here keeps state between calls.
 */
#include "commands/launch_lines.hpp"

#include <string>
#include <utility>

#include "text/unicode.hpp"

namespace mvd::commands {

namespace {

bool is_caret_escaped(char c) {
  switch (c) {
    case '!':
    case '%':
    case '&':
    case '(':
    case ')':
    case '<':
    case '>':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_title_punctuation(char32_t c) {
  switch (c) {
    case U' ':
    case U'\'':
    case U'(':
    case U')':
    case U'+':
    case U',':
    case U'-':
    case U'.':
    case U':':
    case U'[':
    case U']':
    case U'_': return true;
    default: return false;
  }
}

}  // namespace

std::vector<std::string> assistant_words(const AssistantOptions& options) {
  std::vector<std::string> words{"claude"};
  if (options.resume_session_id) {
    words.emplace_back("--resume");
    words.push_back(*options.resume_session_id);
  }
  if (options.skip_permissions) words.emplace_back("--dangerously-skip-permissions");
  if (options.model) {
    words.emplace_back("--model");
    words.push_back(*options.model);
  }
  if (options.max_turns) {
    words.emplace_back("--max-turns");
    words.push_back(std::to_string(*options.max_turns));
  }
  if (options.initial_prompt && !options.initial_prompt->empty()) {
    words.emplace_back("--");
    words.push_back(*options.initial_prompt);
  }
  return words;
}

Status check_session_id(std::string_view session_id) {
  if (session_id.starts_with('-')) {
    return AppError::message("A session id cannot begin with \"-\": " + std::string(session_id));
  }
  return {};
}

// Backslashes are counted rather than written, because how many go out depends on the character
// after them. The text a\"b shows it: one backslash is held, the quote writes it as two and adds
// \", and the result is "a\\\"b".
std::string quote_assistant_text(std::string_view text) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote would otherwise escape each other away.
      out.append(backslashes * 2, '\\');
      backslashes = 0;
      out += "\\\"";
      continue;
    }
    // Before an ordinary character the held backslashes go out as they came, so a\b stays a\b.
    out.append(backslashes, '\\');
    backslashes = 0;
    if (is_caret_escaped(c)) out += '^';
    out += c;
  }
  // A run at the end stands before the closing quote, where an undoubled last backslash would
  // escape that quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string assistant_command_line(const AssistantOptions& options) {
  std::string line = "claude";
  auto word = [&line](std::string_view w) {
    line += ' ';
    line += w;
  };
  if (options.resume_session_id) {
    word("--resume");
    word(quote_assistant_text(*options.resume_session_id));
  }
  if (options.skip_permissions) word("--dangerously-skip-permissions");
  if (options.model) {
    word("--model");
    word(quote_assistant_text(*options.model));
  }
  if (options.max_turns) {
    word("--max-turns");
    word(std::to_string(*options.max_turns));
  }
  if (options.initial_prompt && !options.initial_prompt->empty()) {
    word("--");
    word(quote_assistant_text(*options.initial_prompt));
  }
  return line;
}

std::string tab_title(std::string_view project_name) {
  std::string out;
  // A dropped character leaves no blank in its place, while the blanks around it stay: "a/b & c"
  // becomes "ab", two blanks and "c".
  text::for_each_code_point(project_name, [&out](char32_t c) {
    if (is_title_punctuation(c) || text::is_alphanumeric(c)) text::append_utf8(out, c);
  });
  // Nothing to recognise the tab by (a terminal shows its own title for an empty one).
  if (text::trim(out).empty()) return std::string(kUntitledTab);
  return out;
}

std::optional<std::string> tab_color(const std::optional<std::string>& project_color) {
  if (!project_color) return std::nullopt;
  std::string trimmed = text::trim(*project_color);
  if (!text::is_hex_color(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace mvd::commands
