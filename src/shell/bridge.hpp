#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "shell/permissions.hpp"

namespace mvd::shell {

// The answer to one call of the page: ok with the result as JSON, or not ok with one JSON string,
// the text the page's promise is rejected with.
struct BridgeAnswer {
  bool ok = false;
  std::string json;

  bool operator==(const BridgeAnswer&) const = default;
};

// Hands an answer over that is only known later (a file chooser's); called once, on the main thread.
using Reply = std::function<void(BridgeAnswer)>;

class Desktop;

// Prefix of the framework's own services ("plugin:NAME|COMMAND").
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Answers one call of the page. A name of the form "plugin:..." is a framework service: it runs only
// when the permission table grants it to the caller, else the call is refused with "Command NAME not
// allowed by ACL" (also for a name no plug-in has). Every other name is one of the program's own
// commands and goes to invoke_dispatcher on this thread; one it does not know gets "Command NAME not
// found". `args_json` is the call's one argument object as JSON text.
// The answer comes back at once, or, for a file chooser, later through `later` (then none is returned).
std::optional<BridgeAnswer> bridge_call(commands::Context& context, Desktop& desktop,
                                        const permissions::Caller& caller, std::string_view name,
                                        std::string_view args_json, Reply later);

// The same call, with the whole text handed back to the page (bridge_envelope's) written into `out`
// around the answer as it is made: a caller that keeps `out` from call to call gives a large answer
// memory it has already, and the answer is never copied into an envelope of its own. Answers where
// the text begins in `out` (it runs to the end), or none when the answer comes later.
std::optional<std::size_t> bridge_call_into(commands::Context& context, Desktop& desktop,
                                            const permissions::Caller& caller, std::string_view name,
                                            std::string_view args_json, Reply later, std::string& out);

// The text handed back to the page for one answer: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. The page's invoke resolves with the value or rejects with the text.
std::string bridge_envelope(const BridgeAnswer& answer);

}  // namespace mvd::shell
