#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "state.hpp"
#include "support/harness.hpp"
#include "text/instant.hpp"

namespace mvd::commands {
// Readable failure output for answers.
inline void PrintTo(const Answer& answer, std::ostream* os) { *os << (answer.ok ? "ok " : "err ") << answer.json; }
}  // namespace mvd::commands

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

// One test's command layer: a fresh HOME (XDG_CONFIG_HOME inside it), one AppState, a fake clock,
// the real random source and environment, and calls through the dispatcher as the page makes them.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = get("HOME");
    saved_xdg_ = get("XDG_CONFIG_HOME");
    setenv("HOME", home_.home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.xdg_config().c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_xdg_);
  }

  // The answer of one call; args_json "" means {}. An unknown name gives the bridge's answer.
  commands::Answer call(const std::string& name, const std::string& args_json = "") {
    json::Value args = json::Value::object();
    if (!args_json.empty()) {
      auto parsed = json::parse_value(args_json);
      EXPECT_TRUE(parsed.ok()) << args_json;
      if (parsed.ok()) args = std::move(parsed).value();
    }
    std::optional<commands::Answer> answer = commands::invoke_dispatcher(context_, name, args);
    if (!answer) return {false, commands::command_not_found_json(name)};
    return *answer;
  }

  const std::filesystem::path config_dir() const { return home_.config_dir(); }

  TempHome home_;
  AppState state_;
  FakeClock clock_;
  commands::Context context_{state_, clock_, platform::system_random(), platform::process_environment()};

 private:
  static std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_xdg_;
};

}  // namespace mvd::testing
