/*
 * Gives command tests a temporary home, an application state and shorthand for calling commands by
 * name. Calls go through the real dispatcher, with JSON text as arguments and result, and share
 * one state, so a profile unlocked by one call stays open for the next. Other helpers look past
 * the commands at the data file and the registry.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "state.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/temp_home.hpp"
#include "support/harness.hpp"

namespace mvd::testing {

// Calls commands through the dispatcher, JSON in and JSON out, in a fresh HOME.
class CommandTest : public storage::testing::TempHome {
 protected:
  AppState state;
  // Built from state, so it must stay declared after it.
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};

  // Uses EXPECT and returns an empty answer on trouble, because ASSERT works only in functions
  // returning void; the test runs on after a failure.
  commands::Answer call(std::string_view name, std::string_view args = "{}") {
    auto value = json::parse_value(args);
    EXPECT_TRUE(value.ok()) << args;
    if (!value.ok()) return {};
    auto answer = commands::invoke_dispatcher(context, name, *value);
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
  // Adds quotes without escaping, so it suits texts that JSON writes unchanged.
  static std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

  // A new profile (through create_profile), answering its id.
  std::string make_profile(std::string_view name, std::optional<std::string_view> pin = std::nullopt) {
    // The name and PIN are pasted in as they are and must need no JSON escapes.
    std::string args = "{\"name\":\"" + std::string(name) + "\"";
    if (pin) args += ",\"pin\":\"" + std::string(*pin) + "\"";
    args += "}";
    auto meta = json::parse_value(ok("create_profile", args));
    // Gives an empty id when the answer has none.
    return meta.ok() && meta->find("id") ? meta->find("id")->as_string() : std::string();
  }
  void unlock(const std::string& id, std::optional<std::string_view> pin = std::nullopt) {
    std::string args = "{\"profileId\":\"" + id + "\"";
    // An empty PIN is still sent; only nullopt leaves the key out.
    if (pin) args += ",\"pin\":\"" + std::string(*pin) + "\"";
    args += "}";
    ok("unlock_profile", args);
  }

  std::filesystem::path data_file(const std::string& id) const {
    return config() / "profiles" / id / "data.json";
  }
  bool file_is_envelope(const std::string& id) { return storage::read_encrypted_file(id).has_value(); }
  bool file_is_plain(const std::string& id) {
    // A missing file counts as not plain, whatever the loader would answer for it.
    return std::filesystem::exists(data_file(id)) && storage::load_plain_app_data(id).ok();
  }
  std::optional<bool> registry_has_pin(const std::string& id) {
    for (const auto& meta : storage::load_profiles_registry().profiles)
      if (meta.id == id) return meta.has_pin;
    // No entry is distinct from an entry without a PIN, which gives false.
    return std::nullopt;
  }
};

}  // namespace mvd::testing
