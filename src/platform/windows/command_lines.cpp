/*
 * Builds the command lines for a Windows Terminal tab and for the cmd.exe fallback, and chooses
 * the terminal's path from what `where` reported. For a tab, each argument first has its
 * semicolons escaped and is then quoted into one line. The launcher turns to console_start only
 * when choose_windows_terminal yields no path. All functions work on their parameters alone; even
 * the existence check is passed in.
 */
#include "platform/windows/command_lines.hpp"

#include <string>
#include <utility>

#include "text/unicode.hpp"

namespace mvd::platform {

std::string quote_windows_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  // Backslashes are held back until the next character shows whether they must be doubled: a\"b
  // becomes a\\\"b, while the one in a\b stays single.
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
  // Backslashes in the program name stay as they are, because the standard splitting reads the
  // first item up to its closing quote without escapes.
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
  // Must run once only, and before quoting: the title a;b becomes a\;b, and a second pass would
  // add another backslash.
  for (auto& arg : args) arg = escape_windows_terminal_semicolons(arg);
  return args;
}

std::string windows_terminal_command_line(std::string_view program, std::string_view title,
                                          const std::optional<std::string>& color, std::string_view folder,
                                          std::string_view assistant_line) {
  // Only the copy inside the line is escaped; the launcher hands the plain path to CreateProcessW
  // separately.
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
  // Kept in a named string because the views below point into it.
  const std::string trimmed_text = text::trim(text::utf8_lossy(output));
  std::string_view trimmed = trimmed_text;
  if (trimmed.empty()) return std::nullopt;
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  // Cutting at the line feed leaves the carriage return of a CRLF ending, which would otherwise
  // become part of the path.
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
  // Reached after a nonzero status or a missing printed path. The launcher builds this path
  // without checking it, so existence is tested here.
  if (local_app_data_wt && exists(*local_app_data_wt)) return local_app_data_wt;
  return std::nullopt;
}

}  // namespace mvd::platform
