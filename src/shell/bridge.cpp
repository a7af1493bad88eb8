#include "shell/bridge.hpp"

#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

std::optional<BridgeAnswer> bridge_call(commands::Context& context, Desktop& desktop,
                                        const permissions::Caller& caller, std::string_view name,
                                        std::string_view args_json, Reply later) {
  bool service = name.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // A refused service never gets as far as reading its arguments.
  if (service && !permissions::allowed(name, caller)) {
    return BridgeAnswer{false, json::quote(permissions::not_allowed_text(name))};
  }
  json::Expected<json::Value> args = json::parse_value(args_json);
  if (!args) {
    return BridgeAnswer{false,
                        json::quote("invalid args for command `" + std::string(name) + "`: " + args.error().text())};
  }
  if (service) return run_service(desktop, context.environment, name, *args, std::move(later));
  std::optional<commands::Answer> answer = commands::invoke_dispatcher(context, name, *args);
  if (!answer) return BridgeAnswer{false, commands::command_not_found_json(name)};
  return BridgeAnswer{answer->ok, std::move(answer->json)};
}

std::string bridge_envelope(const BridgeAnswer& answer) {
  std::string out = answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += answer.json;
  out += '}';
  return out;
}

}  // namespace mvd::shell
