// morvathdeck-call: drives the command layer from outside exactly as the page does.
//
// Reads one call per line from standard input: the command name, then optionally one space and the
// arguments as one JSON value (a name alone means {}). Answers each call with one line, flushed at
// once: "ok " and the answer JSON, or "err " and the error as one JSON string. All calls of a run
// share one application state; the set-up of the cryptography library, the start-up migration and
// the start's clean-up of cut-short deletions run before the first call and the exit backup at the
// end of input, as in the program.

#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "storage/crypto.hpp"
#include "storage/lifecycle.hpp"
#include "storage/state.hpp"
#include "text/error.hpp"

namespace {

// The program's status for a start that cannot go on.
constexpr int kExitStartupFailure = 101;

constexpr std::string_view kOk = "ok ";
constexpr std::string_view kErr = "err ";

// Writes the answer line for one call into `out`, as the window writes the page's answers: into a
// string kept from call to call, so a large answer is written into memory the harness has already.
// Answers where the line begins in `out`; it runs to the end.
std::size_t answer_line_into(mvd::commands::Context& context, std::string_view line, std::string& out) {
  std::string_view name = line;
  std::optional<std::string_view> args_text;
  if (auto space = line.find(' '); space != std::string_view::npos) {
    name = line.substr(0, space);
    args_text = line.substr(space + 1);
  }

  // Room in front for either opening, filled in once the answer says which.
  static_assert(kOk.size() < kErr.size());
  out.assign(kErr.size(), ' ');
  bool ok = false;
  mvd::json::Value args = mvd::json::Value::object();
  bool well_formed = true;
  if (args_text) {
    auto parsed = mvd::json::parse_value(*args_text);
    if (parsed.ok()) {
      args = std::move(parsed).value();
    } else {
      // The page always sends well-formed JSON; a broken line is the caller's mistake.
      out += mvd::app_error_to_json(mvd::app_error_from_json(parsed.error()));
      well_formed = false;
    }
  }
  if (well_formed) {
    std::optional<bool> answered = mvd::commands::invoke_dispatcher_into(context, name, args, out);
    if (answered) {
      ok = *answered;
    } else {
      out += mvd::commands::command_not_found_json(name);
    }
  }
  out += '\n';
  const std::string_view opening = ok ? kOk : kErr;
  const std::size_t start = kErr.size() - opening.size();
  out.replace(start, opening.size(), opening);
  return start;
}

// The answer of a line that memory ran out for, outside the command (reading the line, its
// arguments, the answer's own text): made before it is needed.
constexpr std::string_view kOutOfMemoryLine = "err \"Out of memory\"\n";

enum class Next { Line, TooLong, End, Broken };

// Reads the next line into `line`. A line too long for the memory left is passed over to its end
// (TooLong), to be answered as out of memory like a command that runs out; input that cannot be
// read any further is Broken.
Next next_line(std::string& line) {
  if (std::getline(std::cin, line)) return Next::Line;
  if (!std::cin.bad()) return Next::End;
  // getline gave up, for want of memory or of input: what it read goes, the rest of the line is
  // passed over.
  std::string().swap(line);
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return std::cin.bad() ? Next::Broken : Next::TooLong;
}

int run() {
  // As the program starts: the cryptography library first, and a start without it ends.
  if (mvd::Status ready = mvd::storage::crypto::set_up_library(); !ready) {
    std::cerr << ready.error().text << '\n';
    return kExitStartupFailure;
  }
  mvd::run_startup_migration(std::cerr);
  mvd::run_startup_cleanup();

  mvd::AppState state;
  mvd::commands::Context context{state, mvd::platform::system_clock(), mvd::platform::system_random(),
                                 mvd::platform::process_environment()};

  // As the window's bridge does: one answer memory, the answer's text and the project list's
  // scratch, let go while no profile is unlocked.
  mvd::commands::AnswerMemory memory;
  context.listing_scratch = &memory.listing;
  std::string line;
  for (Next next = next_line(line); next != Next::End; next = next_line(line)) {
    if (next == Next::Broken) return 1;
    bool answered = false;
    if (next == Next::Line) {
      try {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = answer_line_into(context, line, memory.text);
        std::cout.write(memory.text.data() + start, static_cast<std::streamsize>(memory.text.size() - start));
        answered = true;
      } catch (const std::bad_alloc&) {
        // Out of memory outside the command's own guard (the line's arguments, the answer's text).
        memory.release();
      } catch (const std::length_error&) {
        memory.release();
      }
    }
    if (!answered) std::cout.write(kOutOfMemoryLine.data(), static_cast<std::streamsize>(kOutOfMemoryLine.size()));
    std::cout.flush();
    // A line that cannot be answered ends the run with a failure, never in silence.
    if (!std::cout) return 1;
    if (!state.lock()->active_profile_id) memory.release();
  }

  mvd::run_exit_backup(state);
  return 0;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Memory ran out where nothing could answer for it (the state, the answer memory).
  } catch (const std::length_error&) {
  }
  return 1;
}
