#include "shell/bridge.hpp"

#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace mvd::shell {

BridgeAnswer bridge_call(commands::Context& context, std::string_view name, std::string_view args_json) {
  if (name.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
    return {false, json::quote("Command " + std::string(name) + " not allowed by ACL")};
  }
  json::Expected<json::Value> args = json::parse_value(args_json);
  if (!args) {
    return {false, json::quote("invalid args for command `" + std::string(name) + "`: " + args.error().text())};
  }
  std::optional<commands::Answer> answer = commands::invoke_dispatcher(context, name, *args);
  if (!answer) return {false, commands::command_not_found_json(name)};
  return {answer->ok, std::move(answer->json)};
}

std::string bridge_envelope(const BridgeAnswer& answer) {
  std::string out = answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += answer.json;
  out += '}';
  return out;
}

}  // namespace mvd::shell
