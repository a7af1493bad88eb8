#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"
#include "support/answer_print.hpp"
#include "support/file_size_limit.hpp"
#include "support/harness.hpp"
#include "support/saved_variable.hpp"
#include "text/instant.hpp"
#include "text/time.hpp"

namespace mvd::testing {

// A JSON text parsed, failing the test when it does not parse (null then).
inline json::Value parse_json(const std::string& text) {
  auto parsed = json::parse_value(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// The text member `key` of an object value, or "<missing>" / "<null>".
inline std::string member_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return "<missing>";
  if (v->is_null()) return "<null>";
  if (v->kind() != json::Value::Kind::String) return "<not a string>";
  return v->as_string();
}

// A clock that stands still until told to move; both readings move together.
class FakeClock : public platform::Clock {
 public:
  text::Instant now_utc() override { return utc_; }
  std::chrono::steady_clock::time_point monotonic_now() override { return mono_; }

  void advance(std::chrono::nanoseconds by) {
    mono_ += by;
    auto total = static_cast<std::int64_t>(utc_.nanos) + by.count();
    utc_.seconds += total / 1'000'000'000;
    utc_.nanos = static_cast<std::uint32_t>(total % 1'000'000'000);
  }
  void set_utc(text::Instant t) { utc_ = t; }

 private:
  text::Instant utc_{1'767'225'600, 0};  // 2026-01-01T00:00:00Z
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
};

// A clock whose every UTC reading is one millisecond after the previous one, so that two fields
// set from two readings can be told apart.
class TickingClock : public platform::Clock {
 public:
  text::Instant now_utc() override {
    ++readings_;
    next_.nanos += 1'000'000;
    if (next_.nanos >= 1'000'000'000) {
      next_.nanos -= 1'000'000'000;
      ++next_.seconds;
    }
    return next_;
  }
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }

  // The last reading handed out.
  text::Instant last() const { return next_; }
  int readings() const { return readings_; }

 private:
  text::Instant next_{1'767'225'600, 0};  // 2026-01-01T00:00:00Z
  int readings_ = 0;
};

// The real clock, for tests whose files are named by today's date.
class SystemClock : public platform::Clock {
 public:
  text::Instant now_utc() override { return platform::system_clock().now_utc(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return platform::system_clock().monotonic_now(); }
};

// One test's command layer: a fresh HOME (XDG_CONFIG_HOME inside it, no CLAUDE_CONFIG_DIR), one
// AppState, a clock of the given kind, the real random source and environment, and calls through
// the dispatcher as the page makes them.
template <class TestClock>
class BasicCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.xdg_config().c_str(), 1);
    unsetenv("CLAUDE_CONFIG_DIR");  // the assistant's folder is the one in the fresh HOME
  }
  void TearDown() override {
    saved_home_.restore();
    saved_xdg_.restore();
    saved_claude_config_.restore();
  }

  // The dispatcher's answer to one call, none for an unknown name; args_json "" means {}.
  std::optional<commands::Answer> dispatch(const std::string& name, const std::string& args_json) {
    json::Value args = json::Value::object();
    if (!args_json.empty()) {
      auto parsed = json::parse_value(args_json);
      EXPECT_TRUE(parsed.ok()) << args_json;
      if (parsed.ok()) args = std::move(parsed).value();
    }
    return commands::invoke_dispatcher(context_, name, args);
  }

  // The answer of one call; args_json "" means {}. An unknown name gives the bridge's answer.
  commands::Answer call(const std::string& name, const std::string& args_json = "") {
    std::optional<commands::Answer> answer = dispatch(name, args_json);
    if (!answer) return {false, commands::command_not_found_json(name)};
    return *answer;
  }

  const std::filesystem::path config_dir() const { return home_.config_dir(); }

  TempHome home_;
  AppState state_;
  TestClock clock_;
  commands::Context context_{state_, clock_, platform::system_random(), platform::process_environment()};

 private:
  SavedVariable saved_home_{"HOME"};
  SavedVariable saved_xdg_{"XDG_CONFIG_HOME"};
  SavedVariable saved_claude_config_{"CLAUDE_CONFIG_DIR"};
};

using CommandTest = BasicCommandTest<FakeClock>;

// The changing commands' tests: a ticking clock, one profile without a PIN, and its data file.
class ChangeTest : public BasicCommandTest<TickingClock> {
 protected:
  static constexpr const char* kProfile = "profile-1";

  // The answer of one call; "" means {}. Every name called here must be a command.
  commands::Answer call(const std::string& name, const std::string& args_json = "") {
    std::optional<commands::Answer> answer = dispatch(name, args_json);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(commands::Answer{});
  }

  // Marks a profile without a PIN as unlocked, holding the given projects (saved nowhere yet, so
  // opened from no folder: its first save makes one).
  void unlock_with(std::vector<Project> projects = {}) {
    auto guard = state_.lock();
    guard->active_profile_id = kProfile;
    guard->profile_folder.reset();
    guard->data = default_app_data();
    guard->data.projects = std::move(projects);
  }
  // The locked state's document holding the given projects.
  void lock_with(std::vector<Project> projects) {
    auto guard = state_.lock();
    reset_to_locked(guard);
    guard->data.projects = std::move(projects);
  }

  // A copy of the in-memory projects.
  std::vector<Project> memory() {
    auto guard = state_.lock();
    return guard->data.projects;
  }

  std::filesystem::path profile_dir() const { return home_.config_dir() / "profiles" / kProfile; }
  std::filesystem::path data_file() const { return profile_dir() / "data.json"; }
  // The data file's text, or "" when there is none.
  std::string disk() const { return read_file_text(data_file()); }
  // The data document on disk, read back.
  AppData disk_data() const {
    auto data = deserialize_app_data(disk());
    EXPECT_TRUE(data.ok());
    return data.ok() ? data.value() : AppData{};
  }

  // Makes every later save fail (no file may grow), until mend_saves or the end of the test.
  void break_saves() { save_limit_.block(); }
  void mend_saves() { save_limit_.unblock(); }

  // A real folder under HOME (created with its parents); answers its path.
  std::string folder(const std::string& relative) {
    std::filesystem::path path = home_.home() / relative;
    std::filesystem::create_directories(path);
    return path.string();
  }
  std::string home_text() const { return home_.home().string(); }

  static std::string stamp(text::Instant t) { return text::format_rfc3339(t); }

 private:
  FileSizeLimit save_limit_;
};

// Tests of whole profiles on the real clock: profiles made and unlocked through the commands, and
// what their files hold.
class ProfileCommandTest : public BasicCommandTest<SystemClock> {
 protected:
  // The answer of one call; every name called here must be a command.
  commands::Answer call(std::string_view name, std::string_view args = "{}") {
    std::optional<commands::Answer> answer = dispatch(std::string(name), std::string(args));
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : commands::Answer{};
  }
  // The result JSON of a call that must succeed.
  std::string ok(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }
  // The error JSON (one string) of a call that must fail.
  std::string fails(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }
  static std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

  // A new profile (through create_profile), answering its id.
  std::string make_profile(std::string_view name, std::optional<std::string_view> pin = std::nullopt) {
    std::string args = "{\"name\":\"" + std::string(name) + "\"";
    if (pin) args += ",\"pin\":\"" + std::string(*pin) + "\"";
    args += "}";
    auto meta = json::parse_value(ok("create_profile", args));
    return meta.ok() && meta->find("id") ? meta->find("id")->as_string() : std::string();
  }
  void unlock(const std::string& id, std::optional<std::string_view> pin = std::nullopt) {
    std::string args = "{\"profileId\":\"" + id + "\"";
    if (pin) args += ",\"pin\":\"" + std::string(*pin) + "\"";
    args += "}";
    ok("unlock_profile", args);
  }

  std::filesystem::path data_file(const std::string& id) const {
    return config_dir() / "profiles" / id / "data.json";
  }
  bool file_is_envelope(const std::string& id) { return storage::read_encrypted_file(id).has_value(); }
  bool file_is_plain(const std::string& id) {
    return std::filesystem::exists(data_file(id)) && storage::load_plain_app_data(id).ok();
  }
  std::optional<bool> registry_has_pin(const std::string& id) {
    for (const auto& meta : storage::load_profiles_registry().profiles)
      if (meta.id == id) return meta.has_pin;
    return std::nullopt;
  }
};

// A stored project with fixed times, built without the clock.
inline Project stored_project(std::string id, std::string name, bool favorite = false,
                              std::string folder_path = "/nowhere") {
  Project p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.folder_path = std::move(folder_path);
  p.favorite = favorite;
  p.created_at = {1'700'000'000, 0};
  p.updated_at = {1'700'000'000, 0};
  return p;
}

// The answer's JSON, parsed.
inline json::Value parsed(const commands::Answer& answer) {
  auto value = json::parse_value(answer.json);
  EXPECT_TRUE(value.ok()) << answer.json;
  return value.ok() ? value.value() : json::Value();
}

// The text member `key` of every element of an answered array, in order.
inline std::vector<std::string> column(const commands::Answer& answer, std::string_view key) {
  std::vector<std::string> out;
  json::Value value = parsed(answer);
  if (value.kind() != json::Value::Kind::Array) {
    ADD_FAILURE() << "not an array: " << answer.json;
    return out;
  }
  for (const json::Value& element : value.as_array()) {
    const json::Value* member = element.find(key);
    out.push_back(member != nullptr && member->kind() == json::Value::Kind::String ? member->as_string() : "?");
  }
  return out;
}

// The failed answer carrying this display text.
inline commands::Answer failure(const std::string& text) { return {false, json::quote(text)}; }
inline commands::Answer success(const std::string& json_text) { return {true, json_text}; }

// A JSON string holding the text, for building argument objects.
inline std::string js(const std::string& text) { return json::quote(text); }

}  // namespace mvd::testing
