#include "commands/launch_lines.hpp"

#include <string>
#include <utility>

#include "text/unicode.hpp"

namespace mvd::commands {

namespace {

bool is_caret_escaped(char c) {
  switch (c) {
    case '!': case '%': case '&': case '(': case ')': case '<': case '>': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_title_punctuation(char32_t c) {
  switch (c) {
    case U' ': case U'\'': case U'(': case U')': case U'+': case U',': case U'-': case U'.':
    case U':': case U'[': case U']': case U'_':
      return true;
    default:
      return false;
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
  if (options.initial_prompt && !options.initial_prompt->empty()) words.push_back(*options.initial_prompt);
  return words;
}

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
    out.append(backslashes, '\\');
    backslashes = 0;
    if (is_caret_escaped(c)) out += '^';
    out += c;
  }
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
  if (options.initial_prompt && !options.initial_prompt->empty()) word(quote_assistant_text(*options.initial_prompt));
  return line;
}

std::string tab_title(std::string_view project_name) {
  std::string out;
  text::for_each_code_point(project_name, [&out](char32_t c) {
    if (is_title_punctuation(c) || text::is_alphanumeric(c)) text::append_utf8(out, c);
  });
  return out;
}

std::optional<std::string> tab_color(const std::optional<std::string>& project_color) {
  if (!project_color) return std::nullopt;
  std::string trimmed = text::trim(*project_color);
  if (!text::is_hex_color(trimmed)) return std::nullopt;
  return trimmed;
}

std::string quote_windows_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      backslashes = 0;
      out += '"';
      continue;
    }
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  if (enclose) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& argument : arguments) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::string escape_windows_terminal_semicolons(std::string_view argument) {
  std::string out;
  out.reserve(argument.size());
  for (char c : argument) {
    if (c == ';') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> windows_terminal_arguments(std::string_view title, const std::optional<std::string>& color,
                                                    std::string_view folder, std::string_view assistant_line) {
  std::vector<std::string> args{"new-tab", "--title", std::string(title), "--suppressApplicationTitle"};
  if (color) {
    args.emplace_back("--tabColor");
    args.push_back(*color);
  }
  args.emplace_back("-d");
  args.emplace_back(folder);
  args.emplace_back("cmd");
  args.emplace_back("/k");
  args.emplace_back(assistant_line);
  for (auto& arg : args) arg = escape_windows_terminal_semicolons(arg);
  return args;
}

std::string windows_terminal_command_line(std::string_view program, std::string_view title,
                                          const std::optional<std::string>& color, std::string_view folder,
                                          std::string_view assistant_line) {
  return windows_command_line(escape_windows_terminal_semicolons(program),
                              windows_terminal_arguments(title, color, folder, assistant_line));
}

ConsoleStart console_start(std::string_view title, std::string_view assistant_line) {
  // cmd takes what follows /k as it stands, not by the standard splitting, so the line is not
  // quoted again; it begins with "claude", so cmd's stripping of outer quotes never applies.
  std::string line = windows_command_line("cmd.exe", {"/k"});
  line += ' ';
  line += assistant_line;
  return {std::move(line), std::string(title)};
}

std::optional<std::string> first_where_line(std::string_view output) {
  const std::string trimmed_text = text::trim(text::utf8_lossy(output));
  std::string_view trimmed = trimmed_text;
  if (trimmed.empty()) return std::nullopt;
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::optional<std::string> choose_windows_terminal(const WhereRun& where,
                                                   const std::optional<std::string>& local_app_data_wt,
                                                   const std::function<bool(const std::string&)>& exists) {
  if (!where.started) return std::nullopt;
  if (where.exit_status == 0) {
    auto line = first_where_line(where.output);
    if (!line) return std::nullopt;
    if (exists(*line)) return line;
    // A printed path that is not there is treated like `where` finding nothing.
  }
  if (local_app_data_wt && exists(*local_app_data_wt)) return local_app_data_wt;
  return std::nullopt;
}

}  // namespace mvd::commands
