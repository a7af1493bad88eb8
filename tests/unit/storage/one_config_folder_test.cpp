// A command opens the configuration folder once and takes every step there: with the folder
// exchanged for a link to a copy of it after any one step of a command (the user's own tools
// moving it mid-command), the command lands whole in the folder it opened, and the copy is left
// as the exchange made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/registry.hpp"
#include "storage/envelope.hpp"
#include "storage/replacing_write.hpp"
#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// The exchange, at the end of the step counted down to.
int steps_before_exchange = 0;
fs::path exchanged_config;
bool exchanged = false;

fs::path opened_tree() { return exchanged_config.parent_path() / "opened"; }
fs::path copy_tree() { return exchanged_config.parent_path() / "copy"; }

// Every entry under a folder, links not followed, with a file's bytes or a link's target.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string name = fs::relative(e.path(), top).string();
    if (e.is_symlink()) {
      seen[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      seen[name] = read_file_text(e.path());
    } else {
      seen[name] = "(folder)";
    }
  }
  return seen;
}
std::map<std::string, std::string> copy_as_made;

void exchange_at_step(const fs::path&) {
  if (--steps_before_exchange != 0) return;
  fs::copy(exchanged_config, copy_tree(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::rename(exchanged_config, opened_tree());
  fs::create_directory_symlink(copy_tree(), exchanged_config);
  copy_as_made = tree(copy_tree());
  exchanged = true;
}

class OneConfigFolder : public ProfileCommandTest {
 public:
  // For the table's commands.
  using ProfileCommandTest::make_profile;
  using ProfileCommandTest::ok;
  using ProfileCommandTest::unlock;

  // A profile of a name not yet taken.
  std::string made(const std::string& name, std::optional<std::string_view> pin = std::nullopt) {
    return make_profile(name + " " + std::to_string(++made_), pin);
  }

 protected:
  void SetUp() override {
    ProfileCommandTest::SetUp();
    // The profile that stays, as no deletion takes the last one.
    make_profile("Keeper");
  }
  void TearDown() override {
    storage::after_file_step = nullptr;
    ProfileCommandTest::TearDown();
  }

  // The registry's entry of a profile in a tree, if it lists one.
  static std::optional<ProfileMeta> listed(const fs::path& config, const std::string& id) {
    Result<ProfilesRegistry> registry = deserialize_profiles_registry(read_file_text(config / "profiles.json"));
    EXPECT_TRUE(registry.ok());
    if (!registry) return std::nullopt;
    for (const ProfileMeta& meta : registry->profiles) {
      if (meta.id == id) return meta;
    }
    return std::nullopt;
  }

  // The command's profile: made and readied by `prepare`, changed by `act`, and as `landed`
  // checks it in the tree the command opened.
  struct Command {
    std::string name;
    std::function<std::string(OneConfigFolder&)> prepare;
    std::function<void(OneConfigFolder&, std::string&)> act;
    std::function<void(const fs::path& config, const std::string& id)> landed;
  };

  // The command with the configuration folder exchanged after each of its steps in turn.
  void after_each_step(const Command& c) {
    SCOPED_TRACE(c.name);
    int steps = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("exchanged after step " + std::to_string(step));
      ok("lock_app");
      std::string id = c.prepare(*this);
      exchanged_config = config_dir();
      exchanged = false;
      steps_before_exchange = step;
      storage::after_file_step = exchange_at_step;
      c.act(*this, id);
      storage::after_file_step = nullptr;
      if (!exchanged) break;
      ++steps;
      c.landed(opened_tree(), id);
      EXPECT_EQ(tree(copy_tree()), copy_as_made);
      // The tree the command opened is the configuration folder again.
      fs::remove(config_dir());
      fs::remove_all(copy_tree());
      fs::rename(opened_tree(), config_dir());
    }
    EXPECT_GT(steps, 1);
  }

  int made_ = 0;
};

TEST_F(OneConfigFolder, EveryStepOfACommandLandsInTheFolderItOpened) {
  const auto deleted = [](const fs::path& config, const std::string& id) {
    EXPECT_FALSE(listed(config, id).has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(config / "profiles" / id)));
    if (fs::exists(config / "deleted-profiles")) {
      EXPECT_TRUE(fs::is_empty(config / "deleted-profiles"));
    }
  };
  const auto deletion = [](const char* pin) {
    return [pin](OneConfigFolder& t, std::string& id) {
      const std::string given = pin ? quoted(pin) : std::string("null");
      EXPECT_EQ(t.ok("delete_profile", "{\"id\":\"" + id + "\",\"pin\":" + given + "}"), "null");
    };
  };
  const std::vector<Command> commands = {
      {"delete_profile", [](OneConfigFolder& t) { return t.made("Doomed"); }, deletion(nullptr), deleted},
      {"delete_profile with a PIN", [](OneConfigFolder& t) { return t.made("Doomed", "1357"); }, deletion("1357"),
       deleted},
      {"create_profile", [](OneConfigFolder&) { return std::string(); },
       [](OneConfigFolder& t, std::string& id) { id = t.made("Made", "1357"); },
       [](const fs::path& config, const std::string& id) {
         ASSERT_FALSE(id.empty());
         const std::optional<ProfileMeta> meta = listed(config, id);
         ASSERT_TRUE(meta.has_value());
         EXPECT_TRUE(meta->has_pin);
         EXPECT_TRUE(read_file_text(config / "profiles" / id / "data.json").starts_with(storage::kEnvelopeOpening));
       }},
      {"set_pin",
       [](OneConfigFolder& t) {
         const std::string id = t.made("Plain");
         t.unlock(id);
         return id;
       },
       [](OneConfigFolder& t, std::string&) {
         EXPECT_EQ(t.ok("set_pin", R"({"currentPin":null,"newPin":"2468"})"), "null");
       },
       [](const fs::path& config, const std::string& id) {
         const std::optional<ProfileMeta> meta = listed(config, id);
         ASSERT_TRUE(meta.has_value());
         EXPECT_TRUE(meta->has_pin);
         EXPECT_TRUE(read_file_text(config / "profiles" / id / "data.json").starts_with(storage::kEnvelopeOpening));
       }},
  };
  for (const Command& c : commands) after_each_step(c);
}

}  // namespace
}  // namespace mvd::testing
