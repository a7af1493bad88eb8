#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/answer.hpp"
#include "commands/context.hpp"
#include "shell/permissions.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

// Prefix of the framework's own services ("plugin:NAME|COMMAND").
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Answers one call of the page, writing the whole text handed back to the page (bridge_envelope's)
// into `out` around the answer as it is made: a caller that keeps `out` from call to call gives a
// large answer memory it has already, and the answer is never copied into an envelope of its own.
// A name of the form "plugin:..." is a framework service: it runs only when the permission table
// grants it to the caller, else the call is refused with "Command NAME not allowed by ACL" (also for
// a name no plug-in has). Every other name is one of the program's own commands and goes to the
// dispatcher on this thread; one it does not know gets "Command NAME not found". `args_json` is the
// call's one argument object as JSON text.
// Answers where the text begins in `out` (it runs to the end), or none when the answer comes later
// through `later`: a file chooser's, or a launch's once its terminal's watch has ended (the desktop
// calls back when_readable).
std::optional<std::size_t> bridge_call_into(commands::Context& context, Desktop& desktop,
                                            const permissions::Caller& caller, std::string_view name,
                                            std::string_view args_json, Reply later, std::string& out);

// The text handed back to the page for one answer: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. The page's invoke resolves with the value or rejects with the text.
std::string bridge_envelope(const commands::Answer& answer);

// The page's way to the backend: answers its calls (bridge_call_into) and owns the memory the
// answers are written into, the answer's text and the project list's scratch, kept from call to
// call and let go as soon as a call leaves no profile unlocked.
class Bridge {
 public:
  // The text handed back to the page, NUL-terminated; valid while the call runs.
  using PageReply = std::function<void(const char* text)>;

  // `context` is what the commands receive; its listing scratch is this bridge's own.
  Bridge(commands::Context context, Desktop& desktop);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Answers one call: `reply` gets the text once, at once, or later from the main loop (a file
  // chooser's answer, a launch's).
  void call(const permissions::Caller& caller, std::string_view name, std::string_view args_json, PageReply reply);

  const commands::AnswerMemory& memory() const { return memory_; }

 private:
  commands::AnswerMemory memory_;
  commands::Context context_;
  Desktop& desktop_;
};

}  // namespace mvd::shell
