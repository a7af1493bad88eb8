#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/answer.hpp"
#include "platform/services.hpp"
#include "shell/services/dialog.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/path.hpp"
#include "text/result.hpp"

namespace mvd::json {
class Value;
}

namespace mvd::shell {

// The framework services the page calls, one unit each in services/: the native dialogs (file
// choosers), the URL opener and the path service (the temporary folder). What needs the desktop
// goes through Desktop; the rest is theirs.

// Hands an answer over that is only known later (a file chooser's); called once, on the main thread.
using Reply = std::function<void(commands::Answer)>;

// What the services need of the desktop. Called on the main thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Shows the chooser without blocking; `reply` gets chooser_answer(...) once the user has answered.
  virtual void choose(const ChooserRequest& request, Reply reply) = 0;
  // Opens an address with the system's default handler for its scheme; the error's text is the
  // system's own.
  virtual Status open_uri(const std::string& address) = 0;
  // Calls `ready` once, from the main loop, when `descriptor` can be read without waiting (or has
  // hung up); the main loop goes on meanwhile. What is still waited for when the desktop goes is
  // dropped uncalled.
  virtual void when_readable(int descriptor, std::function<void()> ready) = 0;
};

// dialog open and dialog save: the chooser is shown and the answer comes later through `later`
// (none is returned), or the options are refused at once.
std::optional<commands::Answer> dialog_open(Desktop& desktop, const json::Value& args, Reply later);
std::optional<commands::Answer> dialog_save(Desktop& desktop, const json::Value& args, Reply later);

// The answer of a framework command that is granted but that this program does not provide.
std::string not_available_text(std::string_view name);

// Runs one granted framework command. The answer comes back at once, or (a file chooser) later
// through `later`, and then none is returned.
std::optional<commands::Answer> run_service(Desktop& desktop, const platform::Environment& environment,
                                            std::string_view name, const json::Value& args, Reply later);

}  // namespace mvd::shell
