#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {

// The tests that run morvathdeck-call many times over one configuration folder: profiles made
// once by the program (the template), kept aside, and put back before each run.
class CallTemplate : public ::testing::Test {
 public:
  void SetUp() override {
    if (std::string(MORVATHDECK_CALL_PATH).empty()) GTEST_SKIP() << "morvathdeck-call is not built";
    env_ = harness_environment(home_);
    env_["USER"] = "ann";
    std::filesystem::create_directories(work());
  }

  std::filesystem::path config() const { return home_.config_dir(); }
  std::filesystem::path registry() const { return config() / "profiles.json"; }
  std::filesystem::path dir(const std::string& id) const { return config() / "profiles" / id; }
  // The folder of the projects, outside the configuration folder.
  std::filesystem::path work() const { return home_.home() / "work"; }
  // Where the template is kept.
  std::filesystem::path kept() const { return home_.home() / "template"; }
  // The fault shim's log.
  std::filesystem::path log() const { return home_.home() / "calls.log"; }

  static std::string id_pin(const char* key, const std::string& id, const char* pin) {
    return "{\"" + std::string(key) + "\":" + js(id) + ",\"pin\":" + (pin ? js(pin) : std::string("null")) + "}";
  }

  // A new profile, answering its id.
  static std::string made_profile(Harness& h, const std::string& name, const char* pin) {
    const std::string args = "{\"name\":" + js(name) + (pin ? ",\"pin\":" + js(pin) : std::string()) + "}";
    const Reply made = h.call("create_profile", args);
    EXPECT_TRUE(made.ok) << made.line;
    return member_text(parse_json(made.json), "id");
  }

  // Opens the profile and gives it a project (in its own folder) with these notes; it stays open.
  void fill(Harness& h, const std::string& id, const char* pin, const std::string& project, const std::string& notes) {
    ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", id, pin)).ok);
    const std::filesystem::path folder = work() / project;
    std::filesystem::create_directories(folder);
    const Reply made = h.call("create_project", "{\"name\":" + js(project) + ",\"folderPath\":" + js(folder.string()) +
                                                    ",\"description\":\"\"}");
    ASSERT_TRUE(made.ok) << made.line;
    const std::string project_id = member_text(parse_json(made.json), "id");
    ASSERT_TRUE(h.call("update_project_notes", "{\"id\":" + js(project_id) + ",\"notes\":" + js(notes) + "}").ok);
  }

  // The usual template: Alpha without a PIN and Bravo with `bravo_pin`, each given a project ("A1"
  // with the notes "alpha notes", "B1" with "bravo notes"), locked and kept. Answers their ids.
  std::pair<std::string, std::string> keep_alpha_and_bravo(const char* bravo_pin) {
    Harness h(env_);
    const std::string alpha = made_profile(h, "Alpha", nullptr);
    const std::string bravo = made_profile(h, "Bravo", bravo_pin);
    fill(h, alpha, nullptr, "A1", "alpha notes");
    fill(h, bravo, bravo_pin, "B1", "bravo notes");
    EXPECT_TRUE(h.call("lock_app").ok);
    EXPECT_EQ(h.finish(), 0);
    keep();
    return {alpha, bravo};
  }

  // The arguments of create_project for a new project "New" in its own folder, made.
  std::string new_project() const {
    std::filesystem::create_directories(work() / "New");
    return "{\"name\":\"New\",\"folderPath\":" + js((work() / "New").string()) + ",\"description\":\"\"}";
  }

  // The configuration folder as it is now becomes the template.
  void keep() { std::filesystem::copy(config(), kept(), std::filesystem::copy_options::recursive); }

  // The template in place again, and no shim's log.
  void reset() {
    std::filesystem::remove_all(config());
    std::filesystem::copy(kept(), config(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(log());
  }

  // Whether the shim's log holds the call it failed.
  bool failed_one() const {
    for (const std::string& line : counted_calls(log())) {
      if (line.ends_with(" FAILED")) return true;
    }
    return false;
  }

  TempHome home_;
  EnvMap env_;
};

}  // namespace mvd::testing
