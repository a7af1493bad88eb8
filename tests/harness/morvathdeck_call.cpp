// morvathdeck-call: drives the command layer from outside exactly as the page does.
//
// Reads one call per line from standard input: the command name, then optionally one space and the
// arguments as one JSON value (a name alone means {}). Answers each call with one line, flushed at
// once: "ok " and the answer JSON, or "err " and the error as one JSON string. All calls of a run
// share one application state; the start-up migration runs before the first call and the exit
// backup at the end of input, as in the program.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "storage/lifecycle.hpp"
#include "storage/state.hpp"
#include "text/error.hpp"

namespace {

std::string answer_line(mvd::commands::Context& context, std::string_view line) {
  std::string_view name = line;
  std::optional<std::string_view> args_text;
  if (auto space = line.find(' '); space != std::string_view::npos) {
    name = line.substr(0, space);
    args_text = line.substr(space + 1);
  }

  mvd::json::Value args = mvd::json::Value::object();
  if (args_text) {
    auto parsed = mvd::json::parse_value(*args_text);
    if (!parsed.ok()) {
      // The page always sends well-formed JSON; a broken line is the caller's mistake.
      return "err " + mvd::app_error_to_json(mvd::app_error_from_json(parsed.error()));
    }
    args = std::move(parsed).value();
  }

  std::optional<mvd::commands::Answer> answer = mvd::commands::invoke_dispatcher(context, name, args);
  if (!answer) return "err " + mvd::commands::command_not_found_json(name);
  return (answer->ok ? "ok " : "err ") + answer->json;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  mvd::run_startup_migration(std::cerr);

  mvd::AppState state;
  mvd::commands::Context context{state, mvd::platform::system_clock(), mvd::platform::system_random(),
                                 mvd::platform::process_environment()};

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << answer_line(context, line) << '\n' << std::flush;
  }

  mvd::run_exit_backup(state);
  return 0;
}
