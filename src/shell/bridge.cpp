#include "shell/bridge.hpp"

#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

namespace {

constexpr std::string_view kOkOpening = "{\"ok\":true,\"value\":";
constexpr std::string_view kErrorOpening = "{\"ok\":false,\"error\":";

// Answers the call with its JSON appended to `out`: whether it is ok, or none when the answer
// comes later through `later`.
std::optional<bool> answer_call(commands::Context& context, Desktop& desktop, const permissions::Caller& caller,
                                std::string_view name, std::string_view args_json, Reply later, std::string& out) {
  bool service = name.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // A refused service never gets as far as reading its arguments.
  if (service && !permissions::allowed(name, caller)) {
    out += json::quote(permissions::not_allowed_text(name));
    return false;
  }
  json::Expected<json::Value> args = json::parse_value(args_json);
  if (!args) {
    out += json::quote("invalid args for command `" + std::string(name) + "`: " + args.error().text());
    return false;
  }
  if (service) {
    std::optional<BridgeAnswer> answer = run_service(desktop, context.environment, name, *args, std::move(later));
    if (!answer) return std::nullopt;
    out += answer->json;
    return answer->ok;
  }
  std::optional<bool> ok = commands::invoke_dispatcher_into(context, name, *args, out);
  if (!ok) {
    out += commands::command_not_found_json(name);
    return false;
  }
  return ok;
}

}  // namespace

std::optional<BridgeAnswer> bridge_call(commands::Context& context, Desktop& desktop,
                                        const permissions::Caller& caller, std::string_view name,
                                        std::string_view args_json, Reply later) {
  std::string json;
  std::optional<bool> ok = answer_call(context, desktop, caller, name, args_json, std::move(later), json);
  if (!ok) return std::nullopt;
  return BridgeAnswer{*ok, std::move(json)};
}

std::optional<std::size_t> bridge_call_into(commands::Context& context, Desktop& desktop,
                                            const permissions::Caller& caller, std::string_view name,
                                            std::string_view args_json, Reply later, std::string& out) {
  // Room in front for either opening, filled in once the answer says which.
  static_assert(kOkOpening.size() < kErrorOpening.size());
  out.assign(kErrorOpening.size(), ' ');
  std::optional<bool> ok = answer_call(context, desktop, caller, name, args_json, std::move(later), out);
  if (!ok) {
    out.clear();
    return std::nullopt;
  }
  out += '}';
  const std::string_view opening = *ok ? kOkOpening : kErrorOpening;
  const std::size_t start = kErrorOpening.size() - opening.size();
  out.replace(start, opening.size(), opening);
  return start;
}

std::string bridge_envelope(const BridgeAnswer& answer) {
  std::string out(answer.ok ? kOkOpening : kErrorOpening);
  out += answer.json;
  out += '}';
  return out;
}

}  // namespace mvd::shell
