// A registry that cannot be read, met by a start of morvathdeck-call and by the commands that read
// it: it is no damaged registry and no missing one. The start says so and writes nothing, every
// command that needs it answers "Failed to read the profiles registry: " and the system's text,
// nothing is written while it cannot be read, and once it reads again everything is as it was. A
// registry that is missing, damaged or no regular file is still rebuilt from the profile folders,
// and only from folders named as the program names them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";
const std::string kUnreadable = "Failed to read the profiles registry: ";
const std::string kMigrationFailed = "Morvathdeck profile migration failed: ";

std::string unreadable_line(const std::string& why) { return "err " + js(kUnreadable + why); }

// Whether two data files are the same plain document, or envelopes under the same PIN check (the
// documents inside are compared by the tests of failing steps).
bool after_opens_alike(const std::string& before, const std::string& after) {
  const json::Value a = parse_json(before.substr(before.find(' ') + 1));
  const json::Value b = parse_json(after.substr(after.find(' ') + 1));
  if (a.find("encrypted") == nullptr) return before == after;
  return b.find("encrypted") != nullptr && member_text(a, "pin_hash") == member_text(b, "pin_hash") &&
         member_text(a, "argon2_salt") == member_text(b, "argon2_salt");
}

class RegistryRead : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    make_template();
  }

  // Alpha without a PIN and Bravo with the PIN 1357, each with a project, made by the program,
  // and a sealed backup of Bravo's data outside the configuration folder.
  void make_template() {
    Harness h(env_);
    alpha_ = made_profile(h, "Alpha", nullptr);
    bravo_ = made_profile(h, "Bravo", kPin);
    fill(h, alpha_, nullptr, "A1", "");
    fill(h, bravo_, kPin, "B1", "");
    ASSERT_TRUE(h.call("export_backup", "{\"destination\":" + js(backup().string()) + "}").ok);
    ASSERT_TRUE(h.call("lock_app").ok);
    ASSERT_EQ(h.finish(), 0);
    keep();
    template_ = everything();
  }

  fs::path backup() const { return home_.home() / "bravo.json"; }

  // Every entry of the configuration folder: its kind and, for a file, its bytes.
  std::map<std::string, std::string> everything() const {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(config()); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::file_type type = fs::symlink_status(it->path()).type();
      std::string what = std::to_string(static_cast<int>(type));
      if (type == fs::file_type::regular) what += " " + read_file_text(it->path());
      seen[it->path().lexically_relative(config()).string()] = what;
    }
    return seen;
  }

  // The profiles listed, as "name" or "name (PIN)", in the order of the list.
  static std::vector<std::string> listed(Harness& h) {
    std::vector<std::string> names;
    const Reply reply = h.call("list_profiles", "{}");
    EXPECT_TRUE(reply.ok) << reply.line;
    if (!reply.ok) return names;
    const json::Value list = parse_json(reply.json);
    for (const json::Value& entry : list.as_array())
      names.push_back(member_text(entry, "name") + (entry.find("has_pin")->as_bool() ? " (PIN)" : ""));
    return names;
  }

  // A start shows the template: both profiles, each opening as before.
  void shows_the_template() {
    Harness h(env_);
    std::vector<std::string> names = listed(h);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo (PIN)"}));
    EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).ok);
    EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", bravo_, kPin)).ok);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.error_output(), "");
  }

  // A command that reads the registry, with what it needs done first (in the same run).
  struct Row {
    std::string name;
    std::function<void(RegistryRead&, Harness&)> before;
    std::string command;
    std::function<std::string(RegistryRead&)> args;
    // Whether the command writes the data file before it reads the registry again: a failure
    // then saves the data file back as it was, sealed anew (other bytes, the same document).
    bool saves_back = false;
  };

  std::vector<Row> rows() {
    const auto nothing = [](RegistryRead&, Harness&) {};
    const auto alpha_open = [](RegistryRead& t, Harness& h) {
      EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", t.alpha_, nullptr)).ok);
    };
    const auto bravo_open = [](RegistryRead& t, Harness& h) {
      EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", t.bravo_, kPin)).ok);
    };
    const auto none = [](RegistryRead&) { return std::string("{}"); };
    return {
        {"list_profiles", nothing, "list_profiles", none},
        {"get_active_profile", alpha_open, "get_active_profile", none},
        {"create_profile", nothing, "create_profile", [](RegistryRead&) { return std::string(R"({"name":"Delta"})"); }},
        {"rename_profile", nothing, "rename_profile",
         [](RegistryRead& t) { return "{\"id\":" + js(t.alpha_) + ",\"newName\":\"Alpha 2\"}"; }},
        {"set_profile_color", nothing, "set_profile_color",
         [](RegistryRead& t) { return "{\"id\":" + js(t.alpha_) + ",\"color\":\"#EF4444\"}"; }},
        {"verify_profile_pin", nothing, "verify_profile_pin",
         [](RegistryRead& t) { return id_pin("profileId", t.bravo_, kPin); }},
        {"unlock_profile", nothing, "unlock_profile",
         [](RegistryRead& t) { return id_pin("profileId", t.bravo_, kPin); }},
        {"delete_profile", nothing, "delete_profile", [](RegistryRead& t) { return id_pin("id", t.bravo_, kPin); }},
        {"set_pin", alpha_open, "set_pin",
         [](RegistryRead&) { return std::string(R"({"currentPin":null,"newPin":"2468"})"); }, true},
        {"clear_pin", bravo_open, "clear_pin", [](RegistryRead&) { return "{\"currentPin\":" + js(kPin) + "}"; }, true},
        {"restore_backup", alpha_open, "restore_backup",
         [](RegistryRead& t) { return "{\"source\":" + js(t.backup().string()) + ",\"pin\":" + js(kPin) + "}"; }, true},
    };
  }

  std::string alpha_;
  std::string bravo_;
  std::map<std::string, std::string> template_;
};

// The failures of one open of a registry that is there: none of them says it is missing, whatever
// the open answers.
struct OpenFailure {
  int error;
  std::string why;
};
const std::vector<OpenFailure> kOpenFailures = {
    {EIO, "Input/output error (os error 5)"},
    {ENOENT, "No such file or directory (os error 2)"},
    {ENXIO, "No such device or address (os error 6)"},
};

// Each open of the registry by each command fails once (an I/O error, or an open that calls the
// file not found or no device): the command answers so and writes nothing, and sent again it does
// what it does without the failure. No profile is rebuilt, renamed or left out.
TEST_F(RegistryRead, EachOpenOfItFailingOnce) {
  if (!fault_shim_built()) GTEST_SKIP() << "the fault shim is not built";
  for (const OpenFailure& open_failure : kOpenFailures) {
    for (const Row& row : rows()) {
      for (int step = 1;; ++step) {
        SCOPED_TRACE(open_failure.why + ", " + row.name + ", open " + std::to_string(step));
        reset();
        Harness h(
            with_fault(env_, config(), {"open", "profiles.json", std::to_string(step), open_failure.error}, log()));
        row.before(*this, h);
        const std::map<std::string, std::string> before = everything();
        arm(h);
        const Reply failed = h.call(row.command, row.args(*this));
        disarm(h);
        if (!failed_one()) {
          EXPECT_TRUE(failed.ok) << failed.line;
          EXPECT_EQ(h.finish(), 0);
          EXPECT_GT(step, 1) << "the command never opens the registry";
          break;
        }
        EXPECT_EQ(failed.line, unreadable_line(open_failure.why));
        std::map<std::string, std::string> after = everything();
        if (row.saves_back) {
          for (auto& [path, what] : after) {
            if (path.ends_with("/data.json") && before.count(path) && after_opens_alike(before.at(path), what))
              what = before.at(path);
          }
        }
        EXPECT_EQ(after, before);
        const Reply again = h.call(row.command, row.args(*this));
        EXPECT_TRUE(again.ok) << again.line;
        EXPECT_EQ(h.finish(), 0);
      }
    }
  }
}

// Each open of the registry by the start fails once: it says so and writes nothing, and what it
// lists is the registry, read again, with every name and colour as they were.
TEST_F(RegistryRead, EachOpenOfItByTheStartFailingOnce) {
  if (!fault_shim_built()) GTEST_SKIP() << "the fault shim is not built";
  for (const OpenFailure& open_failure : kOpenFailures) {
    for (int step = 1;; ++step) {
      SCOPED_TRACE(open_failure.why + ", open " + std::to_string(step));
      reset();
      Fault fault{"open", "profiles.json", std::to_string(step), open_failure.error};
      fault.from_start = true;
      Harness h(with_fault(env_, config(), fault, log()));
      disarm(h);
      const std::map<std::string, std::string> after_start = everything();
      std::vector<std::string> names = listed(h);
      EXPECT_EQ(h.finish(), 0);
      if (!failed_one()) {
        EXPECT_GT(step, 1) << "the start never opens the registry";
        break;
      }
      EXPECT_EQ(after_start, template_);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo (PIN)"}));
      const std::string errors = h.error_output();
      EXPECT_TRUE(errors.empty() || errors == kMigrationFailed + kUnreadable + open_failure.why + "\n") << errors;
    }
  }
  shows_the_template();
}

// A registry that stays unreadable: the start says so, every command that needs the registry
// answers so, nothing is written, and once it reads again everything is as it was.
TEST_F(RegistryRead, ARegistryThatStaysUnreadable) {
  struct Case {
    std::string name;
    std::function<void(RegistryRead&)> lay_out;  // makes the registry unreadable, by itself
    std::function<void(RegistryRead&)> mend;
    std::optional<Fault> fault;  // or through the shim
    std::string why;
  };
  std::vector<Case> cases = {
      {"an I/O error at every open", nullptr, nullptr, Fault{"open", "profiles.json", "every", EIO, true},
       "Input/output error (os error 5)"},
      {"no permission to open it", nullptr, nullptr, Fault{"open", "profiles.json", "every", EACCES, true},
       "Permission denied (os error 13)"},
      {"a link that points at itself",
       [](RegistryRead& t) {
         fs::rename(t.registry(), t.home_.home() / "registry");
         fs::create_symlink("profiles.json", t.registry());
       },
       [](RegistryRead& t) {
         fs::remove(t.registry());
         fs::rename(t.home_.home() / "registry", t.registry());
       },
       std::nullopt, "Too many levels of symbolic links (os error 40)"},
  };
  // Mode 000 keeps out only a user without the power to read every file.
  if (::geteuid() != 0) {
    cases.push_back(
        {"mode 000", [](RegistryRead& t) { fs::permissions(t.registry(), fs::perms::none); },
         [](RegistryRead& t) { fs::permissions(t.registry(), fs::perms::owner_read | fs::perms::owner_write); },
         std::nullopt, "Permission denied (os error 13)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault && !fault_shim_built()) continue;
    reset();
    if (c.lay_out) c.lay_out(*this);
    const std::map<std::string, std::string> before = everything();
    {
      Harness h(c.fault ? with_fault(env_, config(), *c.fault, log()) : env_);
      const std::string refused = unreadable_line(c.why);
      EXPECT_EQ(h.call("list_profiles", "{}").line, refused);
      EXPECT_EQ(h.call("create_profile", R"({"name":"Delta"})").line, refused);
      EXPECT_EQ(h.call("create_profile", R"({"name":"Delta","pin":"2468"})").line, refused);
      EXPECT_EQ(h.call("rename_profile", "{\"id\":" + js(alpha_) + ",\"newName\":\"A\"}").line, refused);
      EXPECT_EQ(h.call("set_profile_color", "{\"id\":" + js(alpha_) + ",\"color\":\"#EF4444\"}").line, refused);
      EXPECT_EQ(h.call("verify_profile_pin", id_pin("profileId", bravo_, kPin)).line, refused);
      EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).line, refused);
      EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", bravo_, kPin)).line, refused);
      EXPECT_EQ(h.call("delete_profile", id_pin("id", alpha_, nullptr)).line, refused);
      EXPECT_EQ(h.call("get_active_profile", "{}").line, "ok null");
      EXPECT_EQ(h.finish(), 0);
      EXPECT_EQ(h.error_output(), kMigrationFailed + kUnreadable + c.why + "\n");
    }
    EXPECT_EQ(everything(), before);
    if (c.mend) c.mend(*this);
    EXPECT_EQ(everything(), template_);
    shows_the_template();
  }
}

// A registry that reads but is no registry, or no regular file (a folder): the profiles are taken
// from their folders, under the user's name, and what stood there is kept beside.
TEST_F(RegistryRead, AFolderInItsPlaceIsSetAsideAndTheProfilesTakenFromTheirFolders) {
  reset();
  fs::remove(registry());
  fs::create_directories(registry() / "inside");
  Harness h(env_);
  std::vector<std::string> names = listed(h);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).ok);
  EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", bravo_, kPin)).ok);
  EXPECT_TRUE(h.call("create_profile", R"({"name":"Delta"})").ok);
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.error_output(), "");
  EXPECT_TRUE(fs::is_regular_file(registry()));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(config())) {
    if (entry.path().filename().string().starts_with("profiles.json.unreadable-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::is_directory(kept.front() / "inside"));
}

// A folder named profiles.json before any profile folder exists (a fresh setup, or only the
// older layout's data file and backups): it is set aside as when profiles exist, and the start
// goes on as usual: the older layout is moved into a profile, and create_profile works.
TEST_F(RegistryRead, AFolderInItsPlaceBeforeAnyProfileIsSetAsideToo) {
  const fs::path plain = fs::path(MORVATHDECK_FIXTURES_DIR) / "migration" / "plain.json";
  for (const bool older_layout : {false, true}) {
    SCOPED_TRACE(older_layout ? "the older layout" : "a fresh setup");
    fs::remove_all(config());
    fs::create_directories(registry() / "inside");
    const std::vector<std::string> backups = {"data.backup.2024-05-01.json", "data.backup.json"};
    if (older_layout) {
      fs::copy_file(plain, config() / "data.json");
      for (const std::string& name : backups) fs::copy_file(plain, config() / name);
    }
    Harness h(env_);
    EXPECT_EQ(listed(h), older_layout ? std::vector<std::string>{"ann"} : std::vector<std::string>{});
    const Reply made = h.call("create_profile", R"({"name":"Delta"})");
    EXPECT_TRUE(made.ok) << made.line;
    std::vector<std::string> names = listed(h);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, older_layout ? (std::vector<std::string>{"Delta", "ann"}) : std::vector<std::string>{"Delta"});
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.error_output(), "");

    std::vector<std::string> top;
    fs::path kept;
    for (const auto& entry : fs::directory_iterator(config())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("profiles.json.unreadable-")) kept = entry.path();
      top.push_back(name.starts_with("profiles.json.unreadable-") ? "kept" : name);
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"kept", "profiles", "profiles.json", "profiles.json.lock"}));
    EXPECT_TRUE(fs::is_directory(kept / "inside"));
    EXPECT_TRUE(fs::is_regular_file(registry()));
    if (older_layout) {
      Result<ProfilesRegistry> read = deserialize_profiles_registry(read_file_text(registry()));
      ASSERT_TRUE(read.ok());
      const fs::path moved = dir(read->last_active_id.value());
      EXPECT_EQ(read_file_text(moved / "data.json"), read_file_text(plain));
      for (const std::string& name : backups) EXPECT_TRUE(fs::is_regular_file(moved / name)) << name;
    }
  }
}

// Without a registry, only folders named as the program names its profiles are taken: copies of
// a profile's folder under its id with a line break after it, a tab or a blank before it, in
// upper case, are none of its profiles, and are left as they are.
TEST_F(RegistryRead, WithoutItOnlyFoldersNamedAsProfileIdsAreTaken) {
  reset();
  fs::remove(registry());
  std::string upper = alpha_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> odd = {alpha_ + "\n", "\t" + alpha_, " " + alpha_, upper, alpha_ + ".old"};
  for (const std::string& name : odd) fs::copy(dir(alpha_), config() / "profiles" / name, fs::copy_options::recursive);
  const std::map<std::string, std::string> before = everything();

  Harness h(env_);
  const Reply reply = h.call("list_profiles", "{}");
  ASSERT_TRUE(reply.ok) << reply.line;
  const json::Value list = parse_json(reply.json);
  std::vector<std::string> ids;
  for (const json::Value& entry : list.as_array()) ids.push_back(member_text(entry, "id"));
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {alpha_, bravo_};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.error_output(), "");
  const std::map<std::string, std::string> after = everything();
  for (const std::string& name : odd) {
    for (const auto& [path, what] : before) {
      if (!path.starts_with("profiles/" + name)) continue;
      EXPECT_EQ(after.count(path) ? after.at(path) : "", what) << path;
    }
  }
}

}  // namespace
}  // namespace mvd::testing
