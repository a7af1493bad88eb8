#include "shell/bridge.hpp"

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "storage/state.hpp"

namespace mvd::shell {

namespace {

constexpr std::string_view kOkOpening = "{\"ok\":true,\"value\":";
constexpr std::string_view kErrorOpening = "{\"ok\":false,\"error\":";
// The answer of a call that memory ran out for outside the command's own guard (its arguments, the
// answer's text): made before it is needed, so that every call is answered and none ends the
// program.
constexpr char kOutOfMemoryEnvelope[] = "{\"ok\":false,\"error\":\"Out of memory\"}";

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
    out += json::quote(commands::invalid_args_text(name, args.error().text()));
    return false;
  }
  if (service) {
    std::optional<commands::Answer> answer = run_service(desktop, context.environment, name, *args, std::move(later));
    if (!answer) return std::nullopt;
    out += answer->json;
    return answer->ok;
  }
  // A command that waits for something outside the program (a launch watching its terminal) is
  // answered from the main loop once that is over: the window answers other calls meanwhile.
  std::unique_ptr<commands::PendingAnswer> pending;
  std::optional<bool> ok = commands::invoke_dispatcher_into(context, name, *args, out, later ? &pending : nullptr);
  if (pending) {
    const int descriptor = pending->descriptor();
    std::shared_ptr<commands::PendingAnswer> waiting(std::move(pending));
    desktop.when_readable(descriptor, [waiting, later = std::move(later)] { later(waiting->answer()); });
    return std::nullopt;
  }
  if (!ok) {
    out += commands::command_not_found_json(name);
    return false;
  }
  return ok;
}

}  // namespace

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
  // A change has made room for this byte along with its answer (Context::answer_text).
  out += '}';
  const std::string_view opening = *ok ? kOkOpening : kErrorOpening;
  const std::size_t start = kErrorOpening.size() - opening.size();
  out.replace(start, opening.size(), opening);
  return start;
}

std::string bridge_envelope(const commands::Answer& answer) {
  std::string out(answer.ok ? kOkOpening : kErrorOpening);
  out += answer.json;
  out += '}';
  return out;
}

Bridge::Bridge(commands::Context context, Desktop& desktop) : context_(context), desktop_(desktop) {
  context_.listing_scratch = &memory_.listing;
}

void Bridge::call(const permissions::Caller& caller, std::string_view name, std::string_view args_json,
                  PageReply reply) {
  std::optional<std::size_t> start;
  try {
    Reply later = [reply](commands::Answer answer) {
      try {
        reply(bridge_envelope(answer).c_str());
      } catch (const std::bad_alloc&) {
        reply(kOutOfMemoryEnvelope);
      }
    };
    start = bridge_call_into(context_, desktop_, caller, name, args_json, std::move(later), memory_.text);
  } catch (const std::bad_alloc&) {
    memory_.text.clear();
    reply(kOutOfMemoryEnvelope);
  } catch (const std::length_error&) {
    memory_.text.clear();
    reply(kOutOfMemoryEnvelope);
  }
  if (start) reply(memory_.text.c_str() + *start);
  // A call that leaves no profile unlocked (a lock, or any call while locked) lets the memory go,
  // so that no text of a profile stays behind.
  if (!context_.state.lock()->active_profile_id) memory_.release();
}

}  // namespace mvd::shell
