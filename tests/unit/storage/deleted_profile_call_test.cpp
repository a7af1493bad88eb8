// One start has a profile open while a second start deletes it: the first one's saves (a project
// made, a PIN set, changed or cleared, a backup restored) answer that the profile was deleted, and
// neither they nor its exit backup bring the profile's folder, its data or a backup back.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";

class DeletedProfile : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    Harness h(env_);
    alpha_ = made_profile(h, "Alpha", nullptr);
    bravo_ = made_profile(h, "Bravo", kPin);
    fill(h, alpha_, nullptr, "A1", "alpha notes");
    ASSERT_TRUE(h.call("export_backup", "{\"destination\":" + js(backup(false).string()) + "}").ok);
    fill(h, bravo_, kPin, "B1", "bravo notes");
    ASSERT_TRUE(h.call("export_backup", "{\"destination\":" + js(backup(true).string()) + "}").ok);
    ASSERT_TRUE(h.call("lock_app").ok);
    ASSERT_EQ(h.finish(), 0);
    keep();
  }

  // A backup of Alpha's data (plain) or Bravo's (sealed with its PIN), outside.
  fs::path backup(bool sealed) const { return home_.home() / (sealed ? "bravo.json" : "alpha.json"); }

  std::string alpha_;
  std::string bravo_;
};

struct SaveAfterDeletion {
  std::string name;
  bool pin_profile;  // Bravo, else Alpha
  std::string command;
  std::string args;  // empty: a new project's
};

TEST_F(DeletedProfile, ASaveAfterTheDeletionElsewhereBringsNothingBack) {
  const std::string restore_plain = "{\"source\":" + js(backup(false).string()) + ",\"pin\":null}";
  const std::string restore_sealed = "{\"source\":" + js(backup(true).string()) + ",\"pin\":" + js(kPin) + "}";
  const std::vector<SaveAfterDeletion> cases = {
      {"a project made", false, "create_project", ""},
      {"a PIN set", false, "set_pin", R"({"currentPin":null,"newPin":"2468"})"},
      {"a plain backup restored", false, "restore_backup", restore_plain},
      {"a sealed backup restored", false, "restore_backup", restore_sealed},
      {"a project made, PIN", true, "create_project", ""},
      {"a PIN changed", true, "set_pin", "{\"currentPin\":" + js(kPin) + ",\"newPin\":\"2468\"}"},
      {"a PIN cleared", true, "clear_pin", "{\"currentPin\":" + js(kPin) + "}"},
      {"a sealed backup restored, PIN", true, "restore_backup", restore_sealed},
      {"a plain backup restored, PIN", true, "restore_backup", restore_plain},
  };
  for (const SaveAfterDeletion& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string& id = c.pin_profile ? bravo_ : alpha_;
    const std::string& kept_id = c.pin_profile ? alpha_ : bravo_;
    const char* pin = c.pin_profile ? kPin : nullptr;
    const std::set<std::string> kept_files = names_in(dir(kept_id));
    const std::string kept_data = read_file_text(dir(kept_id) / "data.json");
    {
      Harness first(env_);
      ASSERT_TRUE(first.call("unlock_profile", id_pin("profileId", id, pin)).ok);
      {
        Harness second(env_);
        EXPECT_EQ(second.call("delete_profile", id_pin("id", id, pin)).line, "ok null");
        EXPECT_EQ(second.finish(), 0);
      }
      ASSERT_FALSE(fs::exists(fs::symlink_status(dir(id))));
      EXPECT_EQ(first.call(c.command, c.args.empty() ? new_project() : c.args).line,
                "err " + json::quote("This profile was deleted; nothing was saved"));
      // The exit backup of the profile still open.
      EXPECT_EQ(first.finish(), 0);
    }
    EXPECT_EQ(names_in(config() / "profiles"), (std::set<std::string>{kept_id}));
    EXPECT_EQ(names_in(dir(kept_id)), kept_files);
    EXPECT_EQ(read_file_text(dir(kept_id) / "data.json"), kept_data);
    Harness h(env_);
    const Reply list = h.call("list_profiles", "{}");
    ASSERT_TRUE(list.ok) << list.line;
    const json::Value listed = parse_json(list.json);
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(member_text(listed.as_array()[0], "id"), kept_id);
    EXPECT_EQ(h.finish(), 0);
  }
}

}  // namespace
}  // namespace mvd::testing
