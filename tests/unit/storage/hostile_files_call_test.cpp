// Hostile and damaged files in the configuration folder, met by a start of the program and the
// commands the page calls (through morvathdeck-call): a huge sparse file wherever a stored file is
// read whole, a profile folder under a name the program never gives one, damaged data files of a
// protected profile, damaged and missing registries. After each the program answers every call
// and ends normally, nothing outside the configuration folder changes, and every profile opens or
// can be deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// Far beyond any machine's memory; sparse, so that it costs no disk and no time to make.
constexpr std::uintmax_t kHuge = std::uintmax_t{64} << 30;
const std::string kTooLarge = "file too large (more than 256 MiB)";
constexpr const char* kPin = "1234";

void make_huge(const fs::path& path) {
  fs::remove_all(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kHuge)), 0) << path;
  ::close(fd);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::remove_all(path);
  std::ofstream(path, std::ios::binary) << text;
}

std::string ok_line(const std::string& json) { return "ok " + json; }
std::string err_line(const std::string& message) { return "err " + json::quote(message); }

// Every entry under the home folder but the configuration folder: its kind, its size and, for a
// small file, its bytes.
std::map<std::string, std::string> outside_config(const fs::path& home, const fs::path& config) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == config) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_type type = it->symlink_status().type();
    std::string what = std::to_string(static_cast<int>(type));
    if (type == fs::file_type::regular) {
      const std::uintmax_t size = it->file_size();
      what += " " + std::to_string(size);
      if (size < (std::uintmax_t{1} << 20)) what += " " + read_file_text(it->path());
    }
    seen[fs::relative(it->path(), home).string()] = what;
  }
  return seen;
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(MORVATHDECK_CALL_PATH).empty()) GTEST_SKIP() << "morvathdeck-call is not built";
    env_ = harness_environment(home_);
    env_["USER"] = "ann";
    // The program works in a folder of the home folder, where what it must not touch is seen.
    fs::create_directories(work());
    saved_cwd_ = fs::current_path();
    fs::current_path(work());
    make_template();
  }
  void TearDown() override {
    if (!saved_cwd_.empty()) fs::current_path(saved_cwd_);
  }

  // The folder every row starts from, made by the program: "Plain" without a PIN holding a project,
  // "Safe" with the PIN 1234 and a sealed automatic backup of its data file.
  void make_template() {
    Harness h(env_);
    plain_ = member_text(parse_json(h.call("create_profile", R"({"name":"Plain"})").json), "id");
    safe_ = member_text(parse_json(h.call("create_profile", R"({"name":"Safe","pin":"1234"})").json), "id");
    ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", plain_, nullptr)).ok);
    ASSERT_TRUE(
        h.call("create_project", "{\"name\":\"Notes\",\"folderPath\":" + js(work().string()) + ",\"description\":\"\"}")
            .ok);
    ASSERT_TRUE(h.call("lock_app").ok);
    ASSERT_EQ(h.finish(), 0);
    fs::copy_file(data(safe_), dir(safe_) / "data.backup.2026-01-01.json");
    fs::copy(config(), template_.home() / "config", fs::copy_options::recursive);
  }

  fs::path config() const { return home_.config_dir(); }
  fs::path work() const { return home_.home() / "work"; }
  fs::path dir(const std::string& id) const { return config() / "profiles" / id; }
  fs::path data(const std::string& id) const { return dir(id) / "data.json"; }

  static std::string id_pin(const char* key, const std::string& id, const char* pin) {
    return "{\"" + std::string(key) + "\":" + js(id) + ",\"pin\":" + (pin ? js(pin) : std::string("null")) + "}";
  }

  // The profiles the lock screen lists, by id.
  static std::map<std::string, json::Value> listed(Harness& h) {
    std::map<std::string, json::Value> by_id;
    const Reply reply = h.call("list_profiles", "{}");
    EXPECT_TRUE(reply.ok) << reply.line;
    const json::Value list = parse_json(reply.json);
    if (list.kind() != json::Value::Kind::Array) return by_id;
    for (const json::Value& entry : list.as_array()) by_id[member_text(entry, "id")] = entry;
    return by_id;
  }

  void opens(Harness& h, const std::string& id, const char* pin) {
    EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", id, pin)).ok) << id;
    EXPECT_TRUE(h.call("lock_app").ok);
  }

  // Deleted with its PIN (a wrong one refused first), and gone with its folder.
  void deletes(Harness& h, const std::string& id, const char* pin) {
    if (pin) {
      EXPECT_EQ(h.call("delete_profile", id_pin("id", id, "0000")).line, err_line("PIN is incorrect"));
    }
    EXPECT_EQ(h.call("delete_profile", id_pin("id", id, pin)).line, ok_line("null"));
    EXPECT_EQ(listed(h).count(id), 0u);
    EXPECT_FALSE(fs::exists(dir(id)));
  }

  // What a start lists when the registry is missing or damaged: both profiles, named apart after
  // the user and needing a name, each with the PIN flag of its data file.
  void lists_both_again(Harness& h) {
    const std::map<std::string, json::Value> profiles = listed(h);
    ASSERT_EQ(profiles.size(), 2u);
    std::multiset<std::string> names;
    for (const auto& [id, entry] : profiles) {
      names.insert(member_text(entry, "name"));
      EXPECT_TRUE(entry.find("needs_naming")->as_bool()) << id;
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"ann", "ann 2"}));
    ASSERT_EQ(profiles.count(plain_), 1u);
    ASSERT_EQ(profiles.count(safe_), 1u);
    EXPECT_FALSE(profiles.at(plain_).find("has_pin")->as_bool());
    EXPECT_TRUE(profiles.at(safe_).find("has_pin")->as_bool());
    opens(h, plain_, nullptr);
    opens(h, safe_, kPin);
  }

  std::vector<std::string> kept_registries() const {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(config())) {
      if (entry.path().filename().string().starts_with("profiles.json.unreadable-")) kept.push_back(entry.path());
    }
    return kept;
  }

  // No registry, and a profile folder holding a data file under a name that no profile id has
  // (x\y), alone or beside the plain profile's; a backup in the configuration folder, and a file of
  // the same name in the program's working folder.
  void odd_folder_name(bool beside_a_profile) {
    fs::remove(config() / "profiles.json");
    fs::copy(dir(plain_), config() / "profiles" / "x\\y");
    if (!beside_a_profile) fs::remove_all(dir(plain_));
    fs::remove_all(dir(safe_));
    write_text(config() / "data.backup.2024-01-01.json", "the configuration folder's");
    write_text(work() / "data.backup.2024-01-01.json", "the user's own");
  }

  struct Row {
    std::string name;
    std::function<void(HostileFiles&)> lay_out;  // from the template
    std::function<void(HostileFiles&, Harness&)> check;
  };

  // The protected profile's data file made damaged in one way.
  static Row damaged_data_file(const char* how, std::function<void(const fs::path&)> damage) {
    return {std::string("the protected profile's data file ") + how,
            [damage](HostileFiles& t) { damage(t.data(t.safe_)); },
            [](HostileFiles& t, Harness& h) {
              EXPECT_EQ(h.call("verify_profile_pin", id_pin("profileId", t.safe_, kPin)).line, ok_line("false"));
              EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", t.safe_, kPin)).line,
                        err_line("Profile data file is unreadable"));
              t.deletes(h, t.safe_, kPin);
            }};
  }

  // The registry made damaged in one way; `kept` tells whether it is kept beside.
  static Row damaged_registry(const char* how, std::function<void(const fs::path&)> damage, bool kept) {
    return {std::string("the registry ") + how, [damage](HostileFiles& t) { damage(t.config() / "profiles.json"); },
            [kept](HostileFiles& t, Harness& h) {
              t.lists_both_again(h);
              EXPECT_EQ(t.kept_registries().size(), kept ? 1u : 0u);
            }};
  }

  std::vector<Row> rows() {
    const auto half = [](const fs::path& path) {
      const std::string text = read_file_text(path);
      write_text(path, text.substr(0, text.size() / 2));
    };
    return {
        {"a huge data file in the one profile folder that a missing registry leaves",
         [](HostileFiles& t) {
           fs::remove(t.config() / "profiles.json");
           fs::remove_all(t.dir(t.safe_));
           make_huge(t.data(t.plain_));
         },
         [](HostileFiles& t, Harness& h) {
           const std::map<std::string, json::Value> profiles = listed(h);
           ASSERT_EQ(profiles.size(), 1u);
           ASSERT_EQ(profiles.count(t.plain_), 1u);
           EXPECT_FALSE(profiles.at(t.plain_).find("has_pin")->as_bool());
           EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", t.plain_, nullptr)).line,
                     err_line("IO error: " + kTooLarge));
           ASSERT_TRUE(h.call("create_profile", R"({"name":"Other"})").ok);
           t.deletes(h, t.plain_, nullptr);
         }},
        {"a huge data.json of the older layout",
         [](HostileFiles& t) {
           fs::remove_all(t.config());
           fs::create_directories(t.config());
           make_huge(t.config() / "data.json");
         },
         [](HostileFiles& t, Harness& h) {
           const std::map<std::string, json::Value> profiles = listed(h);
           ASSERT_EQ(profiles.size(), 1u);
           const std::string id = profiles.begin()->first;
           EXPECT_FALSE(profiles.begin()->second.find("has_pin")->as_bool());
           EXPECT_EQ(fs::file_size(t.data(id)), kHuge);
           EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", id, nullptr)).line,
                     err_line("IO error: " + kTooLarge));
           ASSERT_TRUE(h.call("create_profile", R"({"name":"Other"})").ok);
           t.deletes(h, id, nullptr);
         }},
        {"a huge backup of the protected profile, met while its backups are sealed",
         [](HostileFiles& t) { make_huge(t.dir(t.safe_) / "data.backup.2026-01-02.json"); },
         [](HostileFiles& t, Harness& h) {
           t.opens(h, t.safe_, kPin);
           EXPECT_EQ(fs::file_size(t.dir(t.safe_) / "data.backup.2026-01-02.json"), kHuge);  // left alone
           t.deletes(h, t.safe_, kPin);
         }},
        {"a huge backup of the protected profile whose data file is missing",
         [](HostileFiles& t) {
           fs::remove(t.data(t.safe_));
           make_huge(t.dir(t.safe_) / "data.backup.2026-01-02.json");
         },
         [](HostileFiles& t, Harness& h) { t.deletes(h, t.safe_, kPin); }},
        {"huge data files",
         [](HostileFiles& t) {
           make_huge(t.data(t.plain_));
           make_huge(t.data(t.safe_));
         },
         [](HostileFiles& t, Harness& h) {
           EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", t.plain_, nullptr)).line,
                     err_line("IO error: " + kTooLarge));
           EXPECT_EQ(h.call("verify_profile_pin", id_pin("profileId", t.safe_, kPin)).line, ok_line("false"));
           EXPECT_EQ(h.call("unlock_profile", id_pin("profileId", t.safe_, kPin)).line,
                     err_line("Profile data file is unreadable"));
           t.deletes(h, t.safe_, kPin);
           ASSERT_TRUE(h.call("create_profile", R"({"name":"Other"})").ok);
           t.deletes(h, t.plain_, nullptr);
         }},
        {"a huge file chosen as a backup", [](HostileFiles& t) { make_huge(t.home_.home() / "huge.json"); },
         [](HostileFiles& t, Harness& h) {
           const std::string source = "{\"source\":" + js((t.home_.home() / "huge.json").string()) + "}";
           EXPECT_EQ(h.call("check_backup_encrypted", source).line, err_line("Failed to read file: " + kTooLarge));
           ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", t.plain_, nullptr)).ok);
           EXPECT_EQ(h.call("restore_backup", source).line, err_line("Failed to read backup: " + kTooLarge));
           EXPECT_EQ(column({true, h.call("list_projects", "{}").json}, "name"), std::vector<std::string>{"Notes"});
         }},
        {"a profile folder under a name the program never gives one, alone",
         [](HostileFiles& t) { t.odd_folder_name(false); },
         [](HostileFiles& t, Harness& h) {
           EXPECT_EQ(h.call("list_profiles", "{}").line, ok_line("[]"));  // the first run
           EXPECT_FALSE(fs::exists(t.config() / "profiles.json"));
           EXPECT_EQ(read_file_text(t.config() / "data.backup.2024-01-01.json"), "the configuration folder's");
         }},
        {"a profile folder under a name the program never gives one, beside a profile",
         [](HostileFiles& t) { t.odd_folder_name(true); },
         [](HostileFiles& t, Harness& h) {
           const std::map<std::string, json::Value> profiles = listed(h);
           ASSERT_EQ(profiles.size(), 1u);
           EXPECT_EQ(profiles.count(t.plain_), 1u);
           EXPECT_EQ(read_file_text(t.dir(t.plain_) / "data.backup.2024-01-01.json"), "the configuration folder's");
           t.opens(h, t.plain_, nullptr);
         }},
        damaged_data_file("cut short", half),
        damaged_data_file("empty", [](const fs::path& path) { write_text(path, ""); }),
        damaged_data_file("a folder",
                          [](const fs::path& path) {
                            fs::remove(path);
                            fs::create_directory(path);
                          }),
        damaged_data_file("a FIFO",
                          [](const fs::path& path) {
                            fs::remove(path);
                            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                          }),
        damaged_registry(
            "empty", [](const fs::path& path) { write_text(path, ""); }, false),
        damaged_registry("cut short", half, true),
        damaged_registry(
            "not JSON", [](const fs::path& path) { write_text(path, "profiles, such as they were"); }, true),
        damaged_registry("huge", make_huge, true),
        {"the registry missing", [](HostileFiles& t) { fs::remove(t.config() / "profiles.json"); },
         [](HostileFiles& t, Harness& h) {
           t.lists_both_again(h);
           EXPECT_TRUE(t.kept_registries().empty());
         }},
    };
  }

  TempHome home_;
  TempHome template_;
  EnvMap env_;
  fs::path saved_cwd_;
  std::string plain_;
  std::string safe_;
};

TEST_F(HostileFiles, TheProgramAnswersTouchesNothingOutsideAndEveryProfileOpensOrDeletes) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    fs::remove_all(config());
    fs::remove_all(work());
    fs::remove_all(home_.home() / "huge.json");
    fs::create_directories(work());
    fs::copy(template_.home() / "config", config(), fs::copy_options::recursive);
    row.lay_out(*this);
    const std::map<std::string, std::string> before = outside_config(home_.home(), config());
    {
      Harness h(env_);
      row.check(*this, h);
      EXPECT_EQ(h.finish(), 0);
    }
    EXPECT_EQ(outside_config(home_.home(), config()), before);
  }
}

}  // namespace
}  // namespace mvd::testing
