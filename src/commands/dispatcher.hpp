#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/answer.hpp"
#include "commands/context.hpp"
#include "platform/launcher.hpp"
#include "text/result.hpp"

namespace mvd::json {
class Value;
}

namespace mvd::commands {

// How one argument key is decoded (see the command table in dispatcher.cpp).
enum class ArgKind {
  Text,          // a JSON string of valid UTF-8; absent or null is a rejection
  OptionalText,  // a JSON string of valid UTF-8; absent or null means none
  U32,           // an integer 0..4294967295; absent or null is a rejection
  OptionalU32,   // an integer 0..4294967295; absent or null means none
  Boolean,       // true or false; absent or null is a rejection
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The decoded arguments of one call, looked up by their JSON key. Asking for a key the command does
// not declare, or with another kind than declared, is a programming error (asserted).
class Args {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, std::uint32_t,
                             std::optional<std::uint32_t>, bool>;

  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  bool boolean(std::string_view key) const;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// A command body as the table calls it: the decoded arguments in, the result as JSON text in the
// command form (null for a command without a result) or the body's AppError out.
using Handler = Result<std::string> (*)(Context& context, const Args& args);
// The same body for a command whose result can be large: it writes the result after what `out`
// holds (a string the caller keeps from call to call), and leaves `out` as it was on an error.
using Appender = Status (*)(Context& context, const Args& args, std::string& out);

// The same body for a command whose answer waits for something outside the program (a terminal
// watched while it starts): it answers an error at once, or starts and hands back what is left to
// wait for (none: nothing is). Its answer on success is null.
using Starter = platform::LaunchStart (*)(Context& context, const Args& args);

struct CommandSpec {
  std::string_view name;
  bool takes_state;            // the body works on the shared AppState
  std::vector<ArgSpec> args;   // in decoding order
  Handler handler;
  Appender append = nullptr;   // when set, what invoke_dispatcher_into calls instead of handler
  Starter start = nullptr;     // when set, what a caller that can answer later has called instead
};

// A call whose answer waits for something outside the program: launch_session while its terminal
// is watched.
class PendingAnswer {
 public:
  explicit PendingAnswer(std::unique_ptr<platform::StartedLaunch> started) : started_(std::move(started)) {}
  // Becomes readable (or hangs up) once answer() no longer waits.
  int descriptor() const { return started_->descriptor(); }
  // The call's answer, as invoke_dispatcher would have given it; waits for it while the descriptor
  // is not ready. Called once.
  Answer answer();

 private:
  std::unique_ptr<platform::StartedLaunch> started_;
};

// The 45 commands, in the table's order.
const std::vector<CommandSpec>& command_table();
// The command with exactly this name (byte for byte), or nullptr.
const CommandSpec* find_command(std::string_view name);

// Decodes a call's arguments as the command declares them, in order, into `out`: none when every
// one decoded, else the rejection of the first that did not (the answer the call gets). Runs no
// body.
std::optional<Answer> decode_arguments(const CommandSpec& spec, const json::Value& args, Args& out);

// Picks the command by its exact name, decodes its arguments in order and runs its body.
// None when no command bears the name: the call is then the bridge's to answer
// (command_not_found_json). A command that runs out of memory (std::bad_alloc, std::length_error)
// is answered with the Message "Out of memory" and the program goes on.
std::optional<Answer> invoke_dispatcher(Context& context, std::string_view name, const json::Value& args);
// The same, with the answer's JSON appended to `out` (what it held stays in front) instead of
// answered in a string of its own: whether it is ok, or none (out untouched) when no command bears
// the name. A caller that keeps `out` from call to call gives a large answer memory it has already.
std::optional<bool> invoke_dispatcher_into(Context& context, std::string_view name, const json::Value& args,
                                           std::string& out);
// The same for a caller that can answer later: a command whose answer waits for something outside
// the program (launch_session while its terminal is watched) sets `pending` instead of waiting,
// answers true and leaves `out` as it was; the call's answer is then pending's, once its
// descriptor is ready. Without `pending`, as above.
std::optional<bool> invoke_dispatcher_into(Context& context, std::string_view name, const json::Value& args,
                                           std::string& out, std::unique_ptr<PendingAnswer>* pending);
// The same for a call whose arguments arrived as raw bytes instead of JSON.
std::optional<Answer> invoke_dispatcher_bytes(Context& context, std::string_view name);

// The bridge's own answer for an unknown name: the JSON string "Command NAME not found" (a name
// that is not UTF-8 with U+FFFD for what is not).
std::string command_not_found_json(std::string_view name);

}  // namespace mvd::commands
