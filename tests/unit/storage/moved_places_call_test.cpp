// What stands at a profile's place (<config>/profiles/<id>) or at the profiles folder's, met by
// morvathdeck-call: a symbolic link the user put there (the folder moved to another disk) is
// followed, and the profile opens, saves, backs up and is deleted there (the deletion takes the link
// away and leaves what it leads to); anything else there (a file, a FIFO, another user's folder, a
// link to none of those), and every look there that fails, is an error that names the place and
// why: never the empty document in place of the profile's data, never a PIN profile deleted
// without its PIN.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "json/value.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";
constexpr const char* kNewPin = "2468";
const std::string kAlphaOpens = "A1 \"alpha notes\"";
const std::string kBravoOpens = "B1 \"bravo notes\"";

std::string err_line(const std::string& text) { return "err " + json::quote(text); }

class MovedPlaces : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    std::tie(alpha_, bravo_) = keep_alpha_and_bravo(kPin);
  }

  fs::path profiles() const { return config() / "profiles"; }
  // Where the user keeps what they moved out of the configuration folder.
  fs::path elsewhere() const { return home_.home() / "elsewhere"; }

  // What a profile opens with: its projects' names and notes, or the answer of its unlock.
  static std::string opens_with(Harness& h, const std::string& id, const char* pin) {
    const Reply unlocked = h.call("unlock_profile", id_pin("profileId", id, pin));
    if (!unlocked.ok) return unlocked.line;
    const Reply projects = h.call("list_projects", "{}");
    if (!projects.ok) return projects.line;
    std::string seen;
    const json::Value listed = parse_json(projects.json);
    for (const json::Value& project : listed.as_array())
      seen += (seen.empty() ? "" : ", ") + member_text(project, "name") + " \"" + member_text(project, "notes") + "\"";
    EXPECT_TRUE(h.call("lock_app").ok);
    return seen;
  }

  // Both profiles are listed and open as the template made them.
  void both_open_as_made() {
    Harness h(env_);
    EXPECT_EQ(opens_with(h, alpha_, nullptr), kAlphaOpens);
    EXPECT_EQ(opens_with(h, bravo_, kPin), kBravoOpens);
    EXPECT_EQ(h.finish(), 0);
  }

  std::string alpha_;
  std::string bravo_;
};

// The place of the folder the user moved away and left a link to, for one case.
struct Moved {
  std::string name;
  bool whole_profiles_folder;                    // the link stands at profiles/, else at profiles/<alpha>
  std::function<fs::path(MovedPlaces&)> target;  // where the moved folder goes; empty to skip
};

// The folder is moved (to another disk where one is at hand) and a link left in its place: the
// profile opens with its data, its saves, PIN and exit backup land in the moved folder, its PIN
// holds there, and its deletion takes the link (or, below a linked profiles folder, its own folder)
// away and leaves the rest.
TEST_F(MovedPlaces, ALinkTheUserPutThereIsFollowed) {
  // A tmpfs is another disk than the home folder's when there is one: the deletion cannot set the
  // folder aside there in one rename.
  const auto other_disk = [](MovedPlaces& t) -> fs::path {
    struct stat shm {};
    struct stat home {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(t.home_.home().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
      return {};
    return fs::path("/dev/shm") / ("mvd-moved-" + t.home_.home().filename().string());
  };
  const std::vector<Moved> cases = {
      {"a link at the profile's place", false, [](MovedPlaces& t) { return t.elsewhere() / "alpha"; }},
      {"a link at the profiles folder", true, [](MovedPlaces& t) { return t.elsewhere() / "profiles"; }},
      {"a link at the profiles folder, kept on another disk", true, other_disk},
  };
  for (const Moved& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const fs::path target = c.target(*this);
    if (target.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no other disk to write to\n";
      continue;
    }
    fs::remove_all(target);
    fs::create_directories(target.parent_path());
    const fs::path place = c.whole_profiles_folder ? profiles() : dir(alpha_);
    fs::copy(place, target, fs::copy_options::recursive);
    fs::remove_all(place);
    fs::create_directory_symlink(target, place);
    const fs::path alpha_dir = c.whole_profiles_folder ? target / alpha_ : target;

    {
      Harness h(env_);
      EXPECT_EQ(opens_with(h, alpha_, nullptr), kAlphaOpens);
      EXPECT_EQ(opens_with(h, bravo_, kPin), kBravoOpens);
      ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).ok);
      EXPECT_TRUE(h.call("create_project", new_project()).ok);
      EXPECT_EQ(h.call("set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}").line, "ok null");
      // The exit backup of the profile left unlocked.
      EXPECT_EQ(h.finish(), 0);
    }
    EXPECT_EQ(fs::symlink_status(place).type(), fs::file_type::symlink);
    EXPECT_TRUE(read_file_text(alpha_dir / "data.json").starts_with("{\n  \"encrypted\": true"));
    bool backed_up = false;
    for (const std::string& name : names_in(alpha_dir)) backed_up = backed_up || name.starts_with("data.backup.");
    EXPECT_TRUE(backed_up) << "no exit backup in " << alpha_dir;

    {
      Harness h(env_);
      EXPECT_EQ(opens_with(h, alpha_, kNewPin), kAlphaOpens + ", New \"\"");
      EXPECT_EQ(h.call("delete_profile", id_pin("id", alpha_, nullptr)).line, err_line("PIN is incorrect"));
      EXPECT_EQ(h.call("delete_profile", id_pin("id", alpha_, kNewPin)).line, "ok null");
      EXPECT_EQ(opens_with(h, bravo_, kPin), kBravoOpens);
      EXPECT_EQ(h.finish(), 0);
    }
    if (c.whole_profiles_folder) {
      // The profiles folder stays where the user keeps it; only the profile's own folder goes.
      EXPECT_EQ(fs::read_symlink(place), target);
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / alpha_)));
      EXPECT_TRUE(fs::exists(target / bravo_ / "data.json"));
    } else {
      // The link goes; what it leads to stays as the user keeps it.
      EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
      EXPECT_TRUE(fs::exists(target / "data.json"));
    }
    EXPECT_FALSE(fs::exists(config() / "deleted-profiles"));
    fs::remove_all(target);
  }
}

// What stands at a place instead of the profile's folder, or of the profiles folder, for one case;
// the place's text in its error and why.
struct Foreign {
  std::string name;
  bool whole_profiles_folder;
  std::function<void(const fs::path& place, const fs::path& kept)> lay_out;  // the folder was moved to `kept`
  std::string why;
};

// Unlocking, checking a PIN and deleting answer the error that names the place and why, nothing
// is unlocked, nothing is deleted (without the PIN or with it), and once the folder is back, both
// profiles open with their data.
void run_foreign(MovedPlaces& t, const Foreign& c) {
  SCOPED_TRACE(c.name);
  t.reset();
  const fs::path kept = t.home_.home() / "kept";
  fs::remove_all(kept);
  fs::create_directories(kept);
  std::vector<fs::path> places;
  if (c.whole_profiles_folder) {
    places = {t.profiles()};
  } else {
    places = {t.dir(t.alpha_), t.dir(t.bravo_)};
  }
  for (const fs::path& place : places) {
    fs::rename(place, kept / place.filename());
    c.lay_out(place, kept / place.filename());
  }
  const auto refused = [&](const std::string& id) {
    const std::string what = c.whole_profiles_folder ? "the profiles folder " + t.profiles().string()
                                                     : "the profile's folder " + t.dir(id).string();
    return err_line("IO error: Cannot open " + what + ": " + c.why);
  };
  {
    Harness h(t.env_);
    EXPECT_EQ(h.call("unlock_profile", MovedPlaces::id_pin("profileId", t.alpha_, nullptr)).line, refused(t.alpha_));
    EXPECT_EQ(h.call("create_project", t.new_project()).line, err_line("No profile is unlocked"));
    EXPECT_EQ(h.call("unlock_profile", MovedPlaces::id_pin("profileId", t.bravo_, kPin)).line, refused(t.bravo_));
    EXPECT_EQ(h.call("verify_profile_pin", MovedPlaces::id_pin("profileId", t.bravo_, kPin)).line, refused(t.bravo_));
    EXPECT_EQ(h.call("delete_profile", MovedPlaces::id_pin("id", t.bravo_, nullptr)).line, refused(t.bravo_));
    EXPECT_EQ(h.call("delete_profile", MovedPlaces::id_pin("id", t.bravo_, kPin)).line, refused(t.bravo_));
    EXPECT_EQ(h.call("delete_profile", MovedPlaces::id_pin("id", t.alpha_, nullptr)).line, refused(t.alpha_));
    EXPECT_EQ(h.finish(), 0);
  }
  for (const fs::path& place : places) {
    fs::remove_all(place);
    fs::rename(kept / place.filename(), place);
    // Whatever was made another user's is the user's again.
    ASSERT_EQ(::chown(place.c_str(), ::geteuid(), ::getegid()), 0);
  }
  t.both_open_as_made();
}

// A start without a registry lists the profiles from their folders: a profile's folder the user
// moved away, leaving a link, is one of them (left out, the registry written would hide it for
// good).
TEST_F(MovedPlaces, ARegistryRebuiltFromTheFoldersListsALinkedOne) {
  const fs::path target = elsewhere() / "alpha";
  fs::create_directories(elsewhere());
  fs::copy(dir(alpha_), target, fs::copy_options::recursive);
  fs::remove_all(dir(alpha_));
  fs::create_directory_symlink(target, dir(alpha_));
  fs::remove(registry());
  Harness h(env_);
  const Reply listed = h.call("list_profiles", "{}");
  ASSERT_TRUE(listed.ok) << listed.line;
  std::vector<std::string> ids;
  const json::Value metas = parse_json(listed.json);
  for (const json::Value& meta : metas.as_array()) ids.push_back(member_text(meta, "id"));
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> both = {alpha_, bravo_};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(ids, both);
  EXPECT_EQ(opens_with(h, alpha_, nullptr), kAlphaOpens);
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(fs::symlink_status(dir(alpha_)).type(), fs::file_type::symlink);
}

TEST_F(MovedPlaces, SomethingElseThereIsAnErrorNamingThePlace) {
  const auto file = [](const fs::path& place, const fs::path&) { std::ofstream(place) << "not a folder"; };
  const auto fifo = [](const fs::path& place, const fs::path&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); };
  const auto link_to_file = [](const fs::path& place, const fs::path& kept) {
    fs::create_symlink(kept / "data.json", place);
  };
  const auto dangling = [](const fs::path& place, const fs::path& kept) { fs::create_symlink(kept / "gone", place); };
  const std::string no_folder = "something other than a folder stands there";
  for (bool whole : {false, true}) {
    const std::string where = whole ? " at the profiles folder" : " at the profile's place";
    for (const Foreign& c : std::vector<Foreign>{
             {"a file" + where, whole, file, no_folder},
             {"a FIFO" + where, whole, fifo, no_folder},
             {"a link to a file" + where, whole,
              whole ? std::function<void(const fs::path&, const fs::path&)>(
                          [](const fs::path&place, const fs::path&) { fs::create_symlink("/etc/hostname", place); })
                    : link_to_file,
              "Not a directory (os error 20)"},
             {"a link leading nowhere" + where, whole, dangling, "No such file or directory (os error 2)"},
         }) {
      run_foreign(*this, c);
    }
  }
}

// A start under sudo leaves folders of root's behind.
TEST_F(MovedPlaces, AnotherUsersFolderThereIsAnErrorNamingThePlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
  const auto another_users = [](const fs::path& place, const fs::path& kept) {
    fs::copy(kept, place, fs::copy_options::recursive);
    ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
  };
  const auto link_to_another_users = [](const fs::path& place, const fs::path& kept) {
    ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
    fs::create_directory_symlink(kept, place);
  };
  for (bool whole : {false, true}) {
    const std::string where = whole ? " at the profiles folder" : " at the profile's place";
    run_foreign(*this, {"another user's folder" + where, whole, another_users, "it belongs to another user"});
    run_foreign(
        *this, {"a link to another user's folder" + where, whole, link_to_another_users, "it belongs to another user"});
  }
}

// One look at the profiles folder or at a profile's place failing (the lstat, or the open that
// follows it, as a link swapped in mid-command or a failing disk answers it), in each command that
// opens the profile: an error naming the place and the failure, nothing unlocked, nothing written,
// no PIN profile deleted.
TEST_F(MovedPlaces, EveryFailingLookThereIsAnErrorNamingThePlace) {
  if (!fault_shim_built()) GTEST_SKIP() << "the fault shim is not built";
  struct Command {
    std::string name;
    bool unlocked_first;  // Alpha is unlocked before the fault is armed
    std::function<std::string(MovedPlaces&)> line;
    bool refused_by_bravo;  // the failing place is Bravo's
  };
  const std::vector<Command> commands = {
      {"unlock", false,
       [](MovedPlaces& t) { return "unlock_profile " + MovedPlaces::id_pin("profileId", t.alpha_, nullptr); }, false},
      {"unlock with a PIN", false,
       [](MovedPlaces& t) { return "unlock_profile " + MovedPlaces::id_pin("profileId", t.bravo_, kPin); }, true},
      {"a save", true, [](MovedPlaces& t) { return "create_project " + t.new_project(); }, false},
      {"a PIN set", true, [](MovedPlaces&) { return "set_pin {\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}"; },
       false},
      {"a deletion without the PIN", false,
       [](MovedPlaces& t) { return "delete_profile " + MovedPlaces::id_pin("id", t.bravo_, nullptr); }, true},
      {"a deletion", false,
       [](MovedPlaces& t) { return "delete_profile " + MovedPlaces::id_pin("id", t.alpha_, nullptr); }, false},
  };
  for (const Command& command : commands) {
    for (const char* kind : {"lstat", "open"}) {
      for (bool whole : {false, true}) {
        for (int error : {ELOOP, ENOTDIR, EIO, EACCES}) {
          const std::string& id = command.refused_by_bravo ? bravo_ : alpha_;
          SCOPED_TRACE(command.name + ", " + kind + " of " + (whole ? "profiles" : "the profile's place") +
                       " failing with " + std::strerror(error));
          reset();
          Fault fault{kind, whole ? "profiles" : id, "1", error};
          std::string answer;
          {
            Harness h(with_fault(env_, config(), fault, log()));
            if (command.unlocked_first) {
              ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).ok);
            }
            arm(h);
            answer = h.call(command.line(*this)).line;
            disarm(h);
            if (!command.unlocked_first) {
              EXPECT_EQ(h.call("create_project", new_project()).line, err_line("No profile is unlocked"));
            }
            EXPECT_EQ(h.finish(), 0);
          }
          ASSERT_TRUE(failed_one());
          const std::string what =
              whole ? "the profiles folder " + profiles().string() : "the profile's folder " + dir(id).string();
          std::string why = std::strerror(error);
          EXPECT_EQ(answer, err_line("IO error: Cannot open " + what + ": " + why + " (os error " +
                                     std::to_string(error) + ")"));
          both_open_as_made();
        }
      }
    }
  }
}

}  // namespace
}  // namespace mvd::testing
