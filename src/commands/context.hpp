#pragma once

#include <string>

#include "commands/answer.hpp"
#include "platform/launcher.hpp"
#include "platform/services.hpp"
#include "storage/state.hpp"

namespace mvd::commands {

// Everything a command body may use besides its decoded arguments. A plain aggregate: a command
// family that needs a service of its own adds one member here (a pointer with a default keeps the
// existing initialisations compiling).
struct Context {
  AppState& state;
  platform::Clock& clock;
  platform::Random& random;
  platform::Environment& environment;
  // Starts the terminal for launch_session; tests put a fake in its place.
  platform::Launcher* launcher = &platform::system_launcher();
  // The project list's scratch, kept from call to call by the owner of the answer memory (the
  // bridge); without one, list_projects uses memory of its own for the call.
  ListingScratch* listing_scratch = nullptr;
  // The text this call's answer is appended to, while the dispatcher writes an answer into its
  // caller's memory (invoke_dispatcher_into's `out`). A change makes room there before it saves,
  // for its answer and the one byte the caller closes it with (the bridge's "}"): once the change is
  // on disk, putting its answer in place needs no memory.
  std::string* answer_text = nullptr;
};

}  // namespace mvd::commands
