#pragma once

#include <string>
#include <string_view>

#include "commands/context.hpp"

namespace mvd::shell {

// The answer to one call of the page: ok with the result as JSON, or not ok with one JSON string,
// the text the page's promise is rejected with.
struct BridgeAnswer {
  bool ok = false;
  std::string json;

  bool operator==(const BridgeAnswer&) const = default;
};

// Prefix of the framework's own services ("plugin:NAME|COMMAND").
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Answers one call of the page. Names of the form "plugin:..." are framework services, refused
// while none is granted ("Command NAME not allowed by ACL"); every other name goes to
// invoke_dispatcher on this thread, and one it does not know gets "Command NAME not found".
// `args_json` is the call's one argument object as JSON text.
BridgeAnswer bridge_call(commands::Context& context, std::string_view name, std::string_view args_json);

// The text handed back to the page for one answer: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. The page's invoke resolves with the value or rejects with the text.
std::string bridge_envelope(const BridgeAnswer& answer);

}  // namespace mvd::shell
