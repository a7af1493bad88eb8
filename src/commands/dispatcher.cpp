/*
 * Turns a command name and the page's JSON arguments into one handler call and its answer. The
 * name picks a row of the command table, the row's arguments are decoded in order into Args, and
 * the first refusal ends the call before the handler runs. The answer leaves either as an Answer
 * of its own or appended to a string the caller keeps; on the second way a row may write its text
 * directly or leave a pending answer to be finished later. Both ways turn memory running out into
 * one fixed JSON text.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "commands/backups.hpp"
#include "commands/health.hpp"
#include "commands/launch.hpp"
#include "commands/links.hpp"
#include "commands/profiles.hpp"
#include "commands/projects.hpp"
#include "commands/sessions.hpp"
#include "commands/settings.hpp"
#include "commands/unlock.hpp"
#include "json/value.hpp"
#include "text/error.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {

// ---------------------------------------------------------------------------------------------
// Decoded arguments

const Args::Value& Args::find(std::string_view key) const {
  // A linear search is enough: the longest row, update_link, declares seven keys.
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  // decode_one adds an entry for each declared key or refuses the call, so a miss means that a
  // handler and its table row disagree, not that the page sent something wrong. With NDEBUG the
  // assert is gone and the fallback is an empty optional text: optional_text reads it as absent,
  // while std::get in the other getters throws. It is static because a reference to it is
  // returned.
  assert(false && "argument key not declared by the command");
  static const Value none{std::optional<std::string>{}};
  return none;
}

// The getter must match the kind in the table row exactly: std::get throws when a key declared
// OptionalText is read with text(). The reference points into this Args and ends with it.
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(find(key)); }

const std::optional<std::string>& Args::optional_text(std::string_view key) const {
  return std::get<std::optional<std::string>>(find(key));
}

std::uint32_t Args::u32(std::string_view key) const { return std::get<std::uint32_t>(find(key)); }

std::optional<std::uint32_t> Args::optional_u32(std::string_view key) const {
  return std::get<std::optional<std::uint32_t>>(find(key));
}

bool Args::boolean(std::string_view key) const { return std::get<bool>(find(key)); }

// ---------------------------------------------------------------------------------------------
// The command table. Each family's rows stand together.

namespace {

constexpr ArgKind kText = ArgKind::Text;
constexpr ArgKind kOptText = ArgKind::OptionalText;
constexpr ArgKind kU32 = ArgKind::U32;
constexpr ArgKind kOptU32 = ArgKind::OptionalU32;
constexpr ArgKind kBool = ArgKind::Boolean;

// After the argument list come the handler, then the append form, then the start form, which is
// why launch_session passes nullptr for append to reach start. The order of the keys in a row
// counts too: decoding follows it, so it decides which of several bad arguments the page hears
// about.
std::vector<CommandSpec> build_table() {
  return {
      // --- profiles ---
      {"list_profiles", false, {}, handle_list_profiles},
      {"get_active_profile", true, {}, handle_get_active_profile},
      {"create_profile", true, {{"name", kText}, {"pin", kOptText}, {"color", kOptText}},
       handle_create_profile},
      {"rename_profile", false, {{"id", kText}, {"newName", kText}}, handle_rename_profile},
      {"set_profile_color", false, {{"id", kText}, {"color", kText}}, handle_set_profile_color},
      {"delete_profile", true, {{"id", kText}, {"pin", kOptText}}, handle_delete_profile},
      // --- unlocking ---
      {"verify_profile_pin", true, {{"profileId", kText}, {"pin", kText}}, handle_verify_profile_pin},
      {"unlock_profile", true, {{"profileId", kText}, {"pin", kOptText}}, handle_unlock_profile},
      // --- profiles (continued) ---
      {"lock_app", true, {}, handle_lock_app},
      {"suggest_profile_color", false, {}, handle_suggest_profile_color},
      {"get_profile_color_palette", false, {}, handle_get_profile_color_palette},

      // --- projects ---
      {"list_projects", true, {}, handle_list_projects, append_list_projects},
      {"create_project", true,
       {{"name", kText}, {"folderPath", kText}, {"description", kText}, {"color", kOptText}},
       handle_create_project},
      {"update_project", true,
       {{"id", kText}, {"name", kText}, {"folderPath", kText}, {"description", kText}, {"color", kOptText}},
       handle_update_project},
      {"delete_project", true, {{"id", kText}}, handle_delete_project},
      {"toggle_favorite", true, {{"id", kText}}, handle_toggle_favorite},
      {"toggle_skip_permissions", true, {{"id", kText}}, handle_toggle_skip_permissions},
      {"set_project_model", true, {{"id", kText}, {"model", kOptText}}, handle_set_project_model},
      {"set_project_max_turns", true, {{"id", kText}, {"maxTurns", kOptU32}}, handle_set_project_max_turns},
      {"update_project_notes", true, {{"id", kText}, {"notes", kText}}, handle_update_project_notes},

      // --- sessions ---
      {"list_sessions", true, {{"projectId", kText}}, handle_list_sessions},
      {"add_session", true, {{"projectId", kText}, {"sessionId", kText}, {"label", kText}}, handle_add_session},
      {"update_session_label", true, {{"projectId", kText}, {"sessionId", kText}, {"label", kText}},
       handle_update_session_label},
      {"delete_session", true, {{"projectId", kText}, {"sessionId", kText}}, handle_delete_session},

      // --- health and discovery ---
      {"check_session_health", true, {{"projectId", kText}, {"sessionId", kText}}, handle_check_session_health},
      {"check_all_sessions_health", true, {{"projectId", kText}}, handle_check_all_sessions_health},
      {"discover_sessions", true, {{"projectId", kText}}, handle_discover_sessions},

      // --- launching ---
      {"launch_session", true, {{"projectId", kText}, {"sessionId", kOptText}, {"initialPrompt", kOptText}},
       handle_launch_session, nullptr, start_handle_launch_session},

      // --- PIN, lock timeout, idle time, intro ---
      {"has_pin", true, {}, handle_has_pin},
      {"get_pin_length", true, {}, handle_get_pin_length},
      {"set_pin", true, {{"currentPin", kOptText}, {"newPin", kText}}, handle_set_pin},
      {"clear_pin", true, {{"currentPin", kText}}, handle_clear_pin},
      {"get_lock_timeout", true, {}, handle_get_lock_timeout},
      {"set_lock_timeout", true, {{"minutes", kU32}}, handle_set_lock_timeout},
      {"get_idle_seconds", false, {}, handle_get_idle_seconds},
      {"get_show_intro", true, {}, handle_get_show_intro},
      {"set_show_intro", true, {{"show", kBool}}, handle_set_show_intro},

      // --- backups ---
      {"export_backup", true, {{"destination", kText}}, handle_export_backup},
      {"restore_backup", true, {{"source", kText}, {"pin", kOptText}}, handle_restore_backup},
      {"check_backup_encrypted", false, {{"source", kText}}, handle_check_backup_encrypted},

      // --- links ---
      {"list_links", true, {{"projectId", kText}}, handle_list_links},
      {"add_link", true,
       {{"projectId", kText}, {"label", kText}, {"url", kText}, {"username", kText}, {"password", kText},
        {"other", kText}},
       handle_add_link},
      {"update_link", true,
       {{"projectId", kText}, {"linkId", kText}, {"label", kText}, {"url", kText}, {"username", kText},
        {"password", kText}, {"other", kText}},
       handle_update_link},
      {"delete_link", true, {{"projectId", kText}, {"linkId", kText}}, handle_delete_link},
      {"toggle_link_favorite", true, {{"projectId", kText}, {"linkId", kText}}, handle_toggle_link_favorite},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built on the first call and never changed afterwards, so the row pointers that find_command
  // gives out stay valid until the program ends. The language makes this first initialisation run
  // once even when threads race for it.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// The name must match byte for byte. A null result becomes nullopt in the invoke functions, which
// keeps an unknown command apart from one that ran and failed.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}


// ---------------------------------------------------------------------------------------------
// Argument decoding

namespace {

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 characters always suffice and the error code can
  // be ignored. to_chars writes no terminator; the end pointer gives the length.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  out.append(buf.data(), end);
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// An optional kind is named like its required one, so the text does not mention that null would do
// as well.
std::string_view wanted(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return "a string";
    case ArgKind::U32:
    case ArgKind::OptionalU32: return "u32";
    case ArgKind::Boolean: return "a boolean";
  }
  return "";
}


// A text for the page: a value that was not UTF-8 is quoted in it with U+FFFD in its place, so
// that every answer is valid UTF-8.
std::string for_the_page(std::string text) {
  if (text::is_valid_utf8(text)) return text;
  return text::utf8_lossy(text);
}

// The three builders below end here. A wrong-type text may quote the page's own string, so the
// encoding is repaired before the text is written as JSON.
Answer rejected(std::string text) { return {false, app_error_to_json(AppError::message(for_the_page(std::move(text))))}; }

Answer rejection(const CommandSpec& spec, std::string_view key, std::string_view reason) {
  return rejected(invalid_args_text(spec.name, key, reason));
}

Answer missing_key(const CommandSpec& spec, std::string_view key) { return rejected(missing_key_text(spec.name, key)); }

Answer invalid_type(const CommandSpec& spec, const ArgSpec& arg, const json::Value& found) {
  return rejected(invalid_type_text(spec.name, arg.key, found, wanted(arg.kind)));
}

// Decodes the value found under the key (nullptr when absent) into its kind, or answers the rejection.
std::optional<Answer> decode_one(const CommandSpec& spec, const ArgSpec& arg, const json::Value* found, Args& out) {
  // For an optional argument an absent key and a JSON null mean the same, an empty optional. For a
  // required one they are told apart: without "name" the reason is the missing key, while a null
  // "name" gives "invalid type: null, expected a string".
  if (found == nullptr || found->is_null()) {
    if (arg.kind == ArgKind::OptionalText) {
      out.add(arg.key, std::optional<std::string>{});
      return std::nullopt;
    }
    if (arg.kind == ArgKind::OptionalU32) {
      out.add(arg.key, std::optional<std::uint32_t>{});
      return std::nullopt;
    }
    if (found == nullptr) return missing_key(spec, arg.key);
    return invalid_type(spec, arg, *found);
  }
  // From here there is a value other than null. An optional argument of the wrong type is refused
  // like a required one and does not count as absent.
  switch (arg.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: {
      if (found->kind() != json::Value::Kind::String) return invalid_type(spec, arg, *found);
      // A text that is not UTF-8 would be saved and then make the stored file unreadable: it is
      // refused as reading that file would refuse it.
      if (!text::is_valid_utf8(found->as_string())) return rejection(spec, arg.key, kNotUtf8);
      // The value is stored as the very type its getter asks for, plain for Text and wrapped for
      // OptionalText; the other way round std::get would throw in the handler.
      if (arg.kind == ArgKind::Text) {
        out.add(arg.key, found->as_string());
      } else {
        out.add(arg.key, std::optional<std::string>(found->as_string()));
      }
      return std::nullopt;
    }
    case ArgKind::U32:
    case ArgKind::OptionalU32: {
      if (found->kind() != json::Value::Kind::Integer) return invalid_type(spec, arg, *found);
      // Sign and magnitude are kept apart, so the sign needs its own test: -1 has magnitude 1,
      // which would pass the range check. For set_lock_timeout, -1 gives the reason "invalid
      // value: integer `-1`, expected u32"; 4294967296 is one too many and is refused the same
      // way, while 4294967295 is accepted.
      if (found->integer_negative() || found->integer_magnitude() > std::numeric_limits<std::uint32_t>::max()) {
        std::string reason = "invalid value: integer `";
        if (found->integer_negative()) reason += '-';
        append_decimal(reason, found->integer_magnitude());
        reason += "`, expected u32";
        return rejection(spec, arg.key, reason);
      }
      // The range check above makes this narrowing exact.
      auto n = static_cast<std::uint32_t>(found->integer_magnitude());
      if (arg.kind == ArgKind::U32) {
        out.add(arg.key, n);
      } else {
        out.add(arg.key, std::optional<std::uint32_t>(n));
      }
      return std::nullopt;
    }
    case ArgKind::Boolean:
      if (found->kind() != json::Value::Kind::Boolean) return invalid_type(spec, arg, *found);
      out.add(arg.key, found->as_bool());
      return std::nullopt;
  }
  return std::nullopt;
}

// The lookup is a parameter so that the same decoding serves a JSON value and a call without one.
// Only declared keys are looked up, so extra members sent by the page go unnoticed. After a
// refusal, out may already hold the arguments decoded before it.
template <class Lookup>
std::optional<Answer> decode_all(const CommandSpec& spec, Lookup&& lookup, Args& out) {
  for (const auto& arg : spec.args) {
    if (auto rejected = decode_one(spec, arg, lookup(arg.key), out)) return rejected;
  }
  return std::nullopt;
}

// What a command that runs out of memory answers: a file or a text too large for the machine ends
// that command, never the program.
// Its JSON is short enough for a string to hold without an allocation, so that making it cannot
// fail for want of memory in turn.
constexpr std::string_view kOutOfMemoryJson = "\"Out of memory\"";

Answer out_of_memory() { return {false, std::string(kOutOfMemoryJson)}; }

template <class Lookup>
Answer run_unguarded(Context& context, const CommandSpec& spec, Lookup&& lookup) {
  // All arguments are decoded before the handler is called, so a refused call has changed nothing.
  // This way uses the handler even for rows that also have an append or a start form.
  Args args;
  if (auto rejected = decode_all(spec, lookup, args)) return std::move(*rejected);
  Result<std::string> result = spec.handler(context, args);
  if (!result.ok()) return {false, app_error_to_json(result.error())};
  return {true, std::move(result).value()};
}

template <class Lookup>
Answer run(Context& context, const CommandSpec& spec, Lookup&& lookup) {
  // length_error is what a string or vector throws when asked for more than its maximum size. The
  // empty catch bodies fall through to the return below, so the answer is made after the failed
  // call's memory has been given back. Other exceptions pass on to the caller.
  try {
    return run_unguarded(context, spec, lookup);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return out_of_memory();
}

// The answer of a Starter's start that is known at once.
Answer answer_of(Status done) {
  if (!done.ok()) return {false, app_error_to_json(done.error())};
  return {true, "null"};
}

// The same, into `out`; a Starter's command hands what it waits for to `pending` where there is one.
template <class Lookup>
bool run_into_unguarded(Context& context, const CommandSpec& spec, Lookup&& lookup, std::string& out,
                        std::unique_ptr<PendingAnswer>* pending) {
  Args args;
  if (auto rejected = decode_all(spec, lookup, args)) {
    out += rejected->json;
    return false;
  }
  // Both are needed: a row that can start without waiting and a caller ready to take the pending
  // part. Without the second, launch_session goes on to its ordinary handler below.
  if (spec.start != nullptr && pending != nullptr) {
    platform::LaunchStart started = spec.start(context, args);
    // There are three outcomes. A started launch with something to wait for goes to pending, and
    // true is returned with no answer in out. A success with an empty pointer is complete already
    // and answers null, and a failure answers its error at once.
    if (started.ok() && *started) {
      *pending = std::make_unique<PendingAnswer>(std::move(*started));
      return true;
    }
    Answer answer = answer_of(started.ok() ? Status{} : Status(std::move(started).error()));
    out += answer.json;
    return answer.ok;
  }
  if (spec.append != nullptr) {
    Status done = spec.append(context, args, out);
    // The error goes behind whatever append has written, so an append that fails must not leave
    // part of an answer in out.
    if (!done.ok()) out += app_error_to_json(done.error());
    return done.ok();
  }
  Result<std::string> result = spec.handler(context, args);
  if (!result.ok()) {
    out += app_error_to_json(result.error());
    return false;
  }
  // A change has saved by now, and has made the room for its answer in `out`: the answer is copied
  // into that room, or moved (which needs no memory either), never grown into.
  if (out.empty() && out.capacity() < result.value().size()) {
    // Assigning replaces the whole text, so this is done only when nothing of the caller's stands
    // in out.
    out = std::move(result).value();
  } else {
    out += result.value();
  }
  return true;
}

// Room in `out` for a short answer (null, a boolean, a number, "Out of memory") and the byte after
// it, made before the body runs: writing such an answer once the body has changed something needs
// no memory.
constexpr std::size_t kShortAnswerRoom = 32;

// Points the context's answer_text at the call's `out` while the call runs.
class AnswerTextOfTheCall {
 public:
  // The former pointer is kept, not assumed null, so that a call made within another one gives the
  // outer call its text back.
  AnswerTextOfTheCall(Context& context, std::string& out) : context_(context), previous_(context.answer_text) {
    context.answer_text = &out;
  }
  // Runs on the error ways as well. Otherwise the context would go on pointing at a string that
  // belongs to the caller and may be gone by the next call.
  ~AnswerTextOfTheCall() { context_.answer_text = previous_; }
  AnswerTextOfTheCall(const AnswerTextOfTheCall&) = delete;
  AnswerTextOfTheCall& operator=(const AnswerTextOfTheCall&) = delete;

 private:
  Context& context_;
  std::string* previous_;
};

template <class Lookup>
bool run_into(Context& context, const CommandSpec& spec, Lookup&& lookup, std::string& out,
              std::unique_ptr<PendingAnswer>* pending) {
  // Marks where this call's answer begins, since out may already hold text of the caller's. If it
  // holds 40 bytes and the body adds 1000 before memory runs out, it is cut back to 40 and the 15
  // bytes of the error follow, 55 in all.
  const std::size_t before = out.size();
  AnswerTextOfTheCall answer_text(context, out);
  try {
    // Once this has succeeded, the error text written after a failure fits into room that is
    // already there.
    out.reserve(before + kShortAnswerRoom);
    return run_into_unguarded(context, spec, lookup, out, pending);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // What the body had written of its answer goes: the error stands where the answer began.
  out.resize(before);
  out += out_of_memory().json;
  return false;
}

}  // namespace

// Decodes without running the command. Unlike the invoke functions it has no guard, so an
// exception for want of memory reaches the caller.
std::optional<Answer> decode_arguments(const CommandSpec& spec, const json::Value& args, Args& out) {
  return decode_all(spec, [&args](std::string_view key) { return args.find(key); }, out);
}

std::optional<Answer> invoke_dispatcher_bytes(Context& context, std::string_view name) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return std::nullopt;
  // A bytes payload has no keys, so a command that declares any argument is refused, even where an
  // optional one could be left out. Only the first declared key is named: for delete_project the
  // reason reads "command delete_project expected a value for key id but the IPC call used a bytes
  // payload".
  if (!spec->args.empty()) {
    std::string reason = "command ";
    reason += spec->name;
    reason += " expected a value for key ";
    reason += spec->args.front().key;
    reason += " but the IPC call used a bytes payload";
    return rejection(*spec, spec->args.front().key, reason);
  }
  // The argument list is empty here, so the lookup is never called; run merely needs one.
  return run(context, *spec, [](std::string_view) -> const json::Value* { return nullptr; });
}

std::optional<Answer> invoke_dispatcher(Context& context, std::string_view name, const json::Value& args) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return std::nullopt;
  // Arguments that are not an object hold no keys: every key counts as absent.
  return run(context, *spec, [&args](std::string_view key) { return args.find(key); });
}

std::optional<bool> invoke_dispatcher_into(Context& context, std::string_view name, const json::Value& args,
                                           std::string& out) {
  // Without a place for a pending answer the call is complete on return, and out holds its whole
  // answer.
  return invoke_dispatcher_into(context, name, args, out, nullptr);
}

std::optional<bool> invoke_dispatcher_into(Context& context, std::string_view name, const json::Value& args,
                                           std::string& out, std::unique_ptr<PendingAnswer>* pending) {
  const CommandSpec* spec = find_command(name);
  // For an unknown name out is left untouched. Otherwise the result says whether the command
  // succeeded, but a caller that passed pending must look there first: when it has been filled,
  // true means only that the launch has started.
  if (spec == nullptr) return std::nullopt;
  return run_into(
      context, *spec, [&args](std::string_view key) { return args.find(key); }, out, pending);
}

Answer PendingAnswer::answer() {
  // This runs after run_into has returned, outside its guard, so it needs the same one of its own.
  try {
    return answer_of(started_->finish());
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return out_of_memory();
}

std::string command_not_found_json(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  // The name is whatever the page sent and may not be valid UTF-8, so it is repaired before it
  // becomes part of the JSON.
  return app_error_to_json(AppError::message(for_the_page(std::move(text))));
}

}  // namespace mvd::commands
