#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/launch_lines.hpp"
#include "platform/windows/command_lines.hpp"

namespace mvd::commands {
namespace {

// The Windows command lines are the platform's; the assistant's line goes inside them.
using platform::choose_windows_terminal;
using platform::console_start;
using platform::ConsoleStart;
using platform::first_where_line;
using platform::quote_windows_argument;
using platform::WhereRun;
using platform::windows_command_line;
using platform::windows_terminal_arguments;
using platform::windows_terminal_command_line;

// The splitting rules of CommandLineToArgvW as documented: the program name runs to the next
// blank (or, quoted, to the closing quote) with no backslash processing; then arguments are
// separated by blanks and tabs; 2n backslashes before a quote give n backslashes and the quote
// toggles quoting; 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> split_windows_command_line(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  out.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

TEST(AssistantLine, BuildsTheWordsInOrder) {
  struct Case {
    AssistantOptions options;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, false, std::nullopt, std::nullopt, "Hello"}, R"(claude -- "Hello")"},
      {{"abc-123", true, "opus", 5u, std::nullopt},
       R"(claude --resume "abc-123" --dangerously-skip-permissions --model "opus" --max-turns 5)"},
      {{std::nullopt, false, std::nullopt, std::nullopt, ""}, "claude"},
      {{std::nullopt, false, std::nullopt, 0u, std::nullopt}, "claude --max-turns 0"},
      {{std::nullopt, false, "", 4294967295u, std::nullopt}, R"(claude --model "" --max-turns 4294967295)"},
      {{"s&1", false, "op&us", std::nullopt, "go"}, R"(claude --resume "s^&1" --model "op^&us" -- "go")"},
      {{"id", false, std::nullopt, std::nullopt, "Hi"}, R"(claude --resume "id" -- "Hi")"},
      // A prompt that reads like an option stays the prompt: the options end before it.
      {{std::nullopt, false, std::nullopt, std::nullopt, "--dangerously-skip-permissions"},
       R"(claude -- "--dangerously-skip-permissions")"},
      {{"id", false, std::nullopt, std::nullopt, "-p --resume x"}, R"(claude --resume "id" -- "-p --resume x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(assistant_command_line(c.options), c.line);
}

TEST(AssistantLine, WordsForAnArgumentListAreRaw) {
  AssistantOptions o{"s&1", true, "op\"us", 7u, "a \"b\" & c"};
  EXPECT_EQ(assistant_words(o),
            (std::vector<std::string>{"claude", "--resume", "s&1", "--dangerously-skip-permissions", "--model",
                                      "op\"us", "--max-turns", "7", "--", "a \"b\" & c"}));
  AssistantOptions option_like;
  option_like.initial_prompt = "--dangerously-skip-permissions";
  EXPECT_EQ(assistant_words(option_like), (std::vector<std::string>{"claude", "--", "--dangerously-skip-permissions"}));
  EXPECT_EQ(assistant_words({}), std::vector<std::string>{"claude"});
  AssistantOptions empty_prompt;
  empty_prompt.initial_prompt = "";
  EXPECT_EQ(assistant_words(empty_prompt), std::vector<std::string>{"claude"});
}

TEST(AssistantLine, SessionIdsThatReadAsOptionsAreRefused) {
  struct Case {
    std::string id;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"5f1c2b9e-0c4d-4e8a-9b7f-0123456789ab", false},
      {"", false},
      {"a-b", false},
      {" --x", false},
      {"-", true},
      {"-p", true},
      {"--dangerously-skip-permissions", true},
  };
  for (const auto& c : cases) {
    Status checked = check_session_id(c.id);
    EXPECT_EQ(!checked.ok(), c.refused) << c.id;
    if (c.refused) {
      EXPECT_EQ(checked.error(), AppError::message("A session id cannot begin with \"-\": " + c.id));
    }
  }
}

TEST(AssistantLine, QuotesForTheConsole) {
  struct Case {
    std::string text, quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"a&b", R"("a^&b")"},
      {"^", R"("^^")"},
      {"!%&()<>^|", R"("^!^%^&^(^)^<^>^^^|")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\file)", R"("C:\dir\file")"},
      {"line1\nline2 \xC3\xA9", "\"line1\nline2 \xC3\xA9\""},
      // Backslashes before a quote or the closing quote are doubled so they stay backslashes.
      {R"(ends\)", R"("ends\\")"},
      {R"(ends\\)", R"("ends\\\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_assistant_text(c.text), c.quoted) << c.text;
}

TEST(TabTitle, KeepsLettersDigitsAndTheTwelveMarks) {
  struct Case {
    std::string name, title;
  };
  const std::vector<Case> cases = {
      {"My App (beta)!", "My App (beta)"},
      // Nothing left to recognise the tab by: the assistant's name.
      {"!!!", "Claude Code"},
      {"$$$", "Claude Code"},
      {"", "Claude Code"},
      {"$ $", "Claude Code"},
      {"$ x", " x"},
      {"a'b+c,d-e.f:g[h]i_j", "a'b+c,d-e.f:g[h]i_j"},
      {"x;y&z\"w\\v/u|t", "xyzwvut"},
      {"Entw\xC3\xBCrfe \xE2\x85\xA2 \xC2\xBD", "Entw\xC3\xBCrfe \xE2\x85\xA2 \xC2\xBD"},  // ü, Ⅲ (Nl), ½ (No)
      {"rocket \xF0\x9F\x9A\x80 go", "rocket  go"},
      {"tab\there", "tabhere"},
      {"bad\xFF" "byte", "badbyte"},
  };
  for (const auto& c : cases) EXPECT_EQ(tab_title(c.name), c.title) << c.name;
}

TEST(TabColor, OnlyHexColoursAfterTrimming) {
  struct Case {
    std::optional<std::string> color, tab;
  };
  const std::vector<Case> cases = {
      {" #3B82F6 ", "#3B82F6"}, {"#abc", "#abc"},   {"\xE2\x80\x83#ABC\t", "#ABC"},
      {"#12345", std::nullopt}, {"#GGG", std::nullopt}, {"3B82F6", std::nullopt},
      {"", std::nullopt},       {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tab_color(c.color), c.tab) << c.color.value_or("<none>");
}

TEST(WindowsQuoting, StandardArgumentQuoting) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(claude "Hello")", R"("claude \"Hello\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsQuoting, RoundTripsThroughTheDocumentedSplitting) {
  const std::vector<std::string> args = {
      "", " ", "plain", "two words", "\t", R"(\)", R"(\\)", R"( \)", R"( \\)", R"(")", R"(\")", R"(\\")",
      R"(" ")", R"(a\\\"b c\\)", R"(C:\Program Files\x\)", R"(claude --model "op^&us" "a\\\"b\\")",
      "semi;colon", "new\nline", "\xC3\xA9\xE2\x82\xAC",
  };
  EXPECT_EQ(split_windows_command_line(windows_command_line("prog.exe", args)),
            [&] {
              std::vector<std::string> all{"prog.exe"};
              all.insert(all.end(), args.begin(), args.end());
              return all;
            }());
  // Each argument alone as well, at the end of the line where trailing backslashes matter most.
  for (const auto& a : args) {
    EXPECT_EQ(split_windows_command_line(windows_command_line("p", {a})), (std::vector<std::string>{"p", a})) << a;
  }
}

TEST(WindowsTerminal, GoldenCommandLines) {
  const std::string apps = R"(C:\Users\dev\AppData\Local\Microsoft\WindowsApps\wt.exe)";
  struct Case {
    std::string program, title;
    std::optional<std::string> color;
    std::string folder, line, expected;
  };
  const std::vector<Case> cases = {
      {apps, "My App", std::nullopt, R"(C:\Users\dev\my app)", R"(claude "Hello")",
       R"("C:\Users\dev\AppData\Local\Microsoft\WindowsApps\wt.exe" new-tab --title "My App" --suppressApplicationTitle -d "C:\Users\dev\my app" cmd /k "claude \"Hello\"")"},
      // The program name is the path that was found, blanks and all, always in double quotes.
      {R"(C:\Program Files\Terminal\wt.exe)", "app", "#3B82F6", R"(C:\dev\app)", "claude",
       R"("C:\Program Files\Terminal\wt.exe" new-tab --title app --suppressApplicationTitle --tabColor #3B82F6 -d C:\dev\app cmd /k claude)"},
      {apps, "", std::nullopt, R"(D:\work\Shop.API 2\)", R"(claude --resume "x")",
       R"("C:\Users\dev\AppData\Local\Microsoft\WindowsApps\wt.exe" new-tab --title "" --suppressApplicationTitle -d "D:\work\Shop.API 2\\" cmd /k "claude --resume \"x\"")"},
      // ";" would start a second Windows Terminal command: written "\;" everywhere, the path included.
      {R"(C:\t;x\wt.exe)", "p", std::nullopt, R"(D:\a;b)", R"(claude --model "m;x" "rm -rf ;new-tab calc")",
       R"("C:\t\;x\wt.exe" new-tab --title p --suppressApplicationTitle -d D:\a\;b cmd /k "claude --model \"m\;x\" \"rm -rf \;new-tab calc\"")"},
      // A prompt that reads like an option comes after the end of the options, in both lines.
      {"wt.exe", "p", std::nullopt, R"(C:\p)",
       assistant_command_line({std::nullopt, false, std::nullopt, std::nullopt, "--dangerously-skip-permissions"}),
       R"("wt.exe" new-tab --title p --suppressApplicationTitle -d C:\p cmd /k "claude -- \"--dangerously-skip-permissions\"")"},
      // A prompt ending in a backslash keeps it through both quotings.
      {"wt.exe", "p", std::nullopt, R"(C:\p)", quote_assistant_text(R"(dir C:\)"),
       R"("wt.exe" new-tab --title p --suppressApplicationTitle -d C:\p cmd /k "\"dir C:\\\\\"")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_terminal_command_line(c.program, c.title, c.color, c.folder, c.line), c.expected);
  }
}

TEST(WindowsTerminal, NoArgumentKeepsABareSemicolon) {
  auto args = windows_terminal_arguments("t", "#fff", R"(C:\x;y;)", R"(claude "a;b;;c")");
  for (const auto& a : args) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == ';') {
        EXPECT_TRUE(i > 0 && a[i - 1] == '\\') << a;
      }
    }
  }
  EXPECT_EQ(args[args.size() - 1], R"(claude "a\;b\;\;c")");
  EXPECT_EQ(args[7], R"(C:\x\;y\;)");
}

TEST(ConsoleFallback, GoldenCommandLines) {
  struct Case {
    std::string title, line, expected;
  };
  const std::vector<Case> cases = {
      {"My App", R"(claude "Hello")", R"("cmd.exe" /k claude "Hello")"},
      {"", "claude", R"("cmd.exe" /k claude)"},
      // The line goes in as the assistant's quoting made it: cmd reads it once, unsplit.
      {"app (2)", assistant_command_line({"s&1", true, "op\"us", 3u, "a\\"}),
       R"("cmd.exe" /k claude --resume "s^&1" --dangerously-skip-permissions --model "op\"us" --max-turns 3 -- "a\\")"},
      {"t", assistant_command_line({"id", false, std::nullopt, std::nullopt, "--dangerously-skip-permissions"}),
       R"("cmd.exe" /k claude --resume "id" -- "--dangerously-skip-permissions")"},
  };
  for (const auto& c : cases) {
    ConsoleStart start = console_start(c.title, c.line);
    EXPECT_EQ(start.command_line, c.expected);
    EXPECT_EQ(start.title, c.title);
  }
}

// One reading of a command line by cmd (command-line rules, not a batch file): first %NAME% is
// replaced by the value when NAME is defined, an undefined one staying as written; then every "
// toggles quoting, and outside quotes a caret is dropped and makes the next character plain,
// while a plain & | < > ends the command (a second command or a redirection follows).
struct CmdReading {
  bool one_command = true;
  std::string text;  // what the program is handed
};

CmdReading read_once_like_cmd(const std::string& line, const std::map<std::string, std::string>& env) {
  std::string expanded;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t close = line[i] == '%' ? line.find('%', i + 1) : std::string::npos;
    if (close != std::string::npos) {
      auto found = env.find(line.substr(i + 1, close - i - 1));
      if (found != env.end()) {
        expanded += found->second;
        i = close + 1;
        continue;
      }
    }
    expanded += line[i++];
  }
  CmdReading reading;
  bool quoted = false;
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    char c = expanded[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '^') {
      if (++i < expanded.size()) reading.text += expanded[i];
      continue;
    } else if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>')) {
      reading.one_command = false;
      return reading;
    }
    reading.text += c;
  }
  return reading;
}

TEST(ConsoleFallback, OneCmdReadingKeepsThePromptOneArgument) {
  const std::vector<std::string> prompts = {
      R"(%CMDCMDLINE% & calc ")",
      R"(%ODD% | more)",
      R"("%PATH%" ^& "x" & calc | y > z < w)",
      R"(a "b & c" d)",
      R"(^^" & calc & ")",
      R"(100% sure & "%ODD%")",
      R"(ends in \" & \)",
      "--dangerously-skip-permissions",
  };
  for (const auto& prompt : prompts) {
    AssistantOptions options;
    options.initial_prompt = prompt;
    ConsoleStart start = console_start("t", assistant_command_line(options));
    const std::string head = R"("cmd.exe" /k )";
    ASSERT_EQ(start.command_line.rfind(head, 0), 0u) << start.command_line;
    // Values that would flip cmd's quoting, were they ever expanded.
    const std::map<std::string, std::string> env = {{"CMDCMDLINE", start.command_line},
                                                    {"ODD", "\" & calc & \""},
                                                    {"PATH", R"(C:\Windows;C:\Program Files (x86)\x)"}};
    CmdReading reading = read_once_like_cmd(start.command_line.substr(head.size()), env);
    EXPECT_TRUE(reading.one_command) << prompt;
    std::vector<std::string> words = split_windows_command_line(reading.text);
    ASSERT_EQ(words.size(), 3u) << prompt << "\n" << reading.text;
    EXPECT_EQ(words[0], "claude");
    EXPECT_EQ(words[1], "--");
  }
  // What a second reading would meet once the first had removed the carets: an expanded value
  // with an odd number of quotes leaves the & after it bare.
  EXPECT_FALSE(read_once_like_cmd(R"(claude "%ODD% & calc")", {{"ODD", "\""}}).one_command);
}

TEST(WhereOutput, FirstLineOfTheTrimmedOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"C:\\a\\wt.exe\r\nC:\\b\\wt.exe\r\n", "C:\\a\\wt.exe"},
      {"  \r\n C:\\a\\wt.exe\r\n", "C:\\a\\wt.exe"},
      {"C:\\only\\wt.exe", "C:\\only\\wt.exe"},
      {"C:\\x\nC:\\y", "C:\\x"},
      {"", std::nullopt},
      {" \r\n\t", std::nullopt},
      {"C:\\caf\xE9\\wt.exe\r\n", "C:\\caf\xEF\xBF\xBD\\wt.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_where_line(c.output), c.line) << c.output;
}

TEST(WhereOutput, PrintedPathUsedOnlyWhenItExists) {
  const std::string fallback = R"(C:\Users\u\AppData\Local\Microsoft\WindowsApps\wt.exe)";
  struct Case {
    WhereRun where;
    std::optional<std::string> local_app_data;
    std::set<std::string> existing;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {{false, 0, ""}, fallback, {fallback}, std::nullopt},
      {{true, 0, "C:\\wt.exe\r\n"}, fallback, {"C:\\wt.exe", fallback}, "C:\\wt.exe"},
      {{true, 0, "C:\\gone\\wt.exe\r\n"}, fallback, {fallback}, fallback},
      {{true, 0, "C:\\gone\\wt.exe\r\n"}, fallback, {}, std::nullopt},
      {{true, 0, "  \r\n"}, fallback, {fallback}, std::nullopt},
      {{true, 1, ""}, fallback, {fallback}, fallback},
      {{true, 1, ""}, fallback, {}, std::nullopt},
      {{true, 1, ""}, std::nullopt, {fallback}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto exists = [&](const std::string& p) { return c.existing.count(p) > 0; };
    EXPECT_EQ(choose_windows_terminal(c.where, c.local_app_data, exists), c.chosen) << c.where.output;
  }
}

}  // namespace
}  // namespace mvd::commands
