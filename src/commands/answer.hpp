#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mvd::json {
class Value;
}

namespace mvd::commands {

// The answer to one call of the page, from a command, from the bridge or from a framework service:
// ok with the result as JSON, or not ok with one JSON string, the text the page's promise is
// rejected with.
struct Answer {
  bool ok = false;
  std::string json;

  bool operator==(const Answer&) const = default;
};

// The texts of the argument rejections, the commands' and the framework services' alike. Every one
// is "invalid args `KEY` for command `COMMAND`: " followed by the reason.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// An absent key: the reason is "command COMMAND missing required key KEY".
std::string missing_key_text(std::string_view command, std::string_view key);
// A value of the wrong kind: the reason is invalid_type_reason's.
std::string invalid_type_text(std::string_view command, std::string_view key, const json::Value& found,
                              std::string_view wanted);
// "invalid type: FOUND, expected WANTED", FOUND described as json::Value::describe does ("null",
// "string \"5\"", "map", ...); also the reason of a member inside an argument.
std::string invalid_type_reason(const json::Value& found, std::string_view wanted);
// Arguments that do not read as JSON at all: "invalid args for command `COMMAND`: REASON".
std::string invalid_args_text(std::string_view command, std::string_view reason);

// The project list's working memory: the projects' text in stored order and where each one ends.
struct ListingScratch {
  std::string text;
  std::vector<std::size_t> ends;

  // Gives the memory back (clear() would keep it, and the text in it).
  void release() noexcept;
};

// The memory that answers are written into, kept by the caller of the commands from call to call
// so that a large answer is written into memory the program has already: the answer's text and
// the project list's scratch. It has one owner (the bridge, for the page), which lets it go
// whenever a call leaves no profile unlocked, so that no profile's text stays behind a lock.
struct AnswerMemory {
  std::string text;
  ListingScratch listing;

  void release() noexcept;
};

}  // namespace mvd::commands
