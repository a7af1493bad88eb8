// Memory running out at each allocation of a command, one at a time (this binary's operator new
// fails the chosen one): the command is answered, and what memory holds agrees with the disk, as
// the answer says (the new state only with success). Nothing outside a command ends the program:
// the bridge answers every call, and the start's migration and the exit backup go on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "failing_allocation.hpp"
#include "json/value.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_fakes.hpp"
#include "storage/envelope.hpp"
#include "storage/lifecycle.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";

// For n = 1, 2, ... until a run in which no allocation failed: `prepare()`, then `body()` with its
// nth allocation failing, then `check(answer of body, whether the nth was reached)` with
// allocations made normally again.
template <class Prepare, class Body, class Check>
void each_allocation(Prepare&& prepare, Body&& body, Check&& check) {
  for (std::uint64_t n = 1;; ++n) {
    prepare();
    std::optional<commands::Answer> answer;
    bool reached = false;
    {
      FailingAllocation failing(n);
      answer = body();
      reached = failing.stop();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    check(*answer, reached);
    if (!reached) break;
  }
}

class AllocationFailure : public ProfileCommandTest {
 protected:
  // The dispatcher's answer to a call in another state than the fixture's own.
  static commands::Answer answer(commands::Context& context, std::string_view name, const std::string& args) {
    auto parsed = json::parse_value(args);
    std::optional<commands::Answer> answered = commands::invoke_dispatcher(context, name, *parsed);
    return answered.value_or(commands::Answer{false, "\"no such command\""});
  }

  std::string unlock_args(const std::string& id, const char* pin) const {
    return "{\"profileId\":" + js(id) + ",\"pin\":" + (pin ? js(pin) : std::string("null")) + "}";
  }

  std::string folder(const std::string& name) {
    const fs::path path = home_.home() / "work" / name;
    fs::create_directories(path);
    return path.string();
  }

  void keep() { fs::copy(config_dir(), kept(), fs::copy_options::recursive); }

  // The template in place again, and a state of its own for the run with this profile unlocked
  // (without a PIN), as a new start has it.
  void opened_afresh(const std::string& id) {
    reset();
    state_of_run.emplace();
    context_of_run.emplace(
        commands::Context{*state_of_run, clock_, platform::system_random(), platform::process_environment()});
    EXPECT_TRUE(answer(*context_of_run, "unlock_profile", unlock_args(id, nullptr)).ok);
  }
  std::optional<AppState> state_of_run;
  std::optional<commands::Context> context_of_run;
  void reset() {
    fs::remove_all(config_dir());
    fs::copy(kept(), config_dir(), fs::copy_options::recursive);
  }
  fs::path kept() const { return home_.home() / "template"; }

  // A project in the unlocked profile, answering its id.
  std::string project(const std::string& name, const std::string& notes) {
    auto made = json::parse_value(ok(
        "create_project", "{\"name\":" + js(name) + ",\"folderPath\":" + js(folder(name)) + ",\"description\":\"\"}"));
    const std::string id = made->find("id")->as_string();
    ok("update_project_notes", "{\"id\":" + js(id) + ",\"notes\":" + js(notes) + "}");
    return id;
  }

  static std::vector<std::string> names_of(const std::vector<Project>& projects) {
    std::vector<std::string> names;
    for (const Project& p : projects) names.push_back(p.name + ": " + p.notes);
    return names;
  }

  // The projects of the profile as a new start opens it with `pin` (none for no PIN).
  std::vector<std::string> opened(const std::string& id, const char* pin) {
    AppState state;
    commands::Context context{state, clock_, platform::system_random(), platform::process_environment()};
    const commands::Answer unlocked = answer(context, "unlock_profile", unlock_args(id, pin));
    EXPECT_TRUE(unlocked.ok) << unlocked.json;
    return names_of(state.lock()->data.projects);
  }
};

// A sealed backup restored into a profile without a PIN: the registry's flag, the data file, and
// the key and document in memory all stay as they were, or all become the backup's.
TEST_F(AllocationFailure, RestoreOfASealedBackup) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  project("A1", "alpha notes");
  const std::string bravo = make_profile("Bravo", kPin);
  unlock(bravo, kPin);
  project("B1", "bravo notes");
  const fs::path backup = home_.home() / "bravo.json";
  ok("export_backup", "{\"destination\":" + js(backup.string()) + "}");
  ok("lock_app");
  keep();
  const std::vector<std::string> old_projects = {"A1: alpha notes"};
  const std::vector<std::string> new_projects = {"B1: bravo notes"};
  const json::Value restore = parse_json("{\"source\":" + js(backup.string()) + ",\"pin\":" + js(kPin) + "}");

  int failures = 0;
  each_allocation([&] { opened_afresh(alpha); },
                  [&] { return *commands::invoke_dispatcher(*context_of_run, "restore_backup", restore); },
                  [&](const commands::Answer& restored, bool reached) {
                    if (!reached) {
                      EXPECT_TRUE(restored.ok) << restored.json;
                    }
                    if (!restored.ok) {
                      ++failures;
                      EXPECT_EQ(restored.json, "\"Out of memory\"");
                    }
                    const bool now_protected = restored.ok;
                    {
                      auto guard = state_of_run->lock();
                      EXPECT_EQ(guard->profile_key.has_value(), now_protected);
                      EXPECT_EQ(names_of(guard->data.projects), now_protected ? new_projects : old_projects);
                    }
                    EXPECT_EQ(registry_has_pin(alpha), now_protected);
                    EXPECT_EQ(file_is_envelope(alpha), now_protected);
                    EXPECT_EQ(file_is_plain(alpha), !now_protected);
                    // A later save writes what memory holds, under the key it holds: the next start opens it
                    // as the registry says.
                    EXPECT_TRUE(answer(*context_of_run, "set_show_intro", R"({"show":false})").ok);
                    EXPECT_EQ(opened(alpha, now_protected ? kPin : nullptr),
                              now_protected ? new_projects : old_projects);
                  });
  EXPECT_GT(failures, 0);
}

// A project's notes saved: memory holds the notes the data file holds, the old ones after a
// failure and the new ones after success.
TEST_F(AllocationFailure, SaveOfAProjectsNotes) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  const std::string id = project("A1", "old notes");
  project("A2", "other notes");
  ok("lock_app");
  keep();
  const json::Value notes = parse_json("{\"id\":" + js(id) + ",\"notes\":" + js(std::string(300, 'n')) + "}");
  const std::vector<std::string> old_projects = {"A1: old notes", "A2: other notes"};
  const std::vector<std::string> new_projects = {"A1: " + std::string(300, 'n'), "A2: other notes"};

  int failures = 0;
  each_allocation([&] { opened_afresh(alpha); },
                  [&] { return *commands::invoke_dispatcher(*context_of_run, "update_project_notes", notes); },
                  [&](const commands::Answer& saved, bool reached) {
                    if (!reached) {
                      EXPECT_TRUE(saved.ok) << saved.json;
                    }
                    if (!saved.ok) {
                      ++failures;
                      EXPECT_EQ(saved.json, "\"Out of memory\"");
                    }
                    const std::vector<std::string>& expected = saved.ok ? new_projects : old_projects;
                    EXPECT_EQ(names_of(state_of_run->lock()->data.projects), expected);
                    Result<AppData> disk = storage::load_plain_app_data(alpha);
                    ASSERT_TRUE(disk.ok());
                    EXPECT_EQ(names_of(disk->projects), expected);
                  });
  EXPECT_GT(failures, 0);
}

// A change that answers a record or a value, called through the dispatcher and through the bridge
// with each allocation failing in turn: an ok answer means the change is in memory and on disk, an
// "Out of memory" answer that neither changed, so that calling again is answered as the first call
// would have been (no duplicate folder).
TEST_F(AllocationFailure, TheAnswerOfAChange) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  const std::string id = project("A1", "notes");
  const auto id_of = [](const std::string& answered) { return json::parse_value(answered)->find("id")->as_string(); };
  const std::string in_project = "{\"projectId\":" + js(id) + ",";
  const std::string session = id_of(ok("add_session", in_project + "\"sessionId\":\"s-1\",\"label\":\"first\"}"));
  const std::string link = id_of(ok("add_link", in_project + "\"label\":\"docs\",\"url\":\"https://example.com\","
                                                             "\"username\":\"\",\"password\":\"\",\"other\":\"\"}"));
  const std::string new_folder = folder("A2");
  ok("lock_app");
  keep();

  struct Case {
    std::string_view name;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"create_project", "{\"name\":\"A2\",\"folderPath\":" + js(new_folder) + ",\"description\":\"second\"}"},
      {"update_project", "{\"id\":" + js(id) + ",\"name\":\"A1 renamed\",\"folderPath\":" + js(folder("A1")) +
                             ",\"description\":\"changed\",\"color\":\"#123456\"}"},
      {"toggle_favorite", "{\"id\":" + js(id) + "}"},
      {"toggle_skip_permissions", "{\"id\":" + js(id) + "}"},
      {"update_project_notes", "{\"id\":" + js(id) + ",\"notes\":\"new notes\"}"},
      {"add_session", in_project + "\"sessionId\":\"s-2\",\"label\":\"second\"}"},
      {"update_session_label", in_project + "\"sessionId\":" + js(session) + ",\"label\":\"renamed\"}"},
      {"add_link", in_project + "\"label\":\"wiki\",\"url\":\"https://example.org\",\"username\":\"me\","
                                "\"password\":\"secret\",\"other\":\"\"}"},
      {"update_link", in_project + "\"linkId\":" + js(link) +
                          ",\"label\":\"api\",\"url\":\"https://example.net\","
                          "\"username\":\"\",\"password\":\"\",\"other\":\"x\"}"},
      {"toggle_link_favorite", in_project + "\"linkId\":" + js(link) + "}"},
      {"check_all_sessions_health", "{\"projectId\":" + js(id) + "}"},
  };

  shell::FakeDesktop desktop;
  std::optional<shell::Bridge> bridge_of_run;
  // The replies are kept in memory taken before, so that keeping them allocates nothing.
  std::vector<char> reply(std::size_t{1} << 16);
  int replies = 0;
  const shell::Bridge::PageReply keep_reply = [&](const char* text) {
    ++replies;
    std::snprintf(reply.data(), reply.size(), "%s", text);
  };
  // The bridge's envelope read back as the answer it carries.
  const auto replied = [&]() -> commands::Answer {
    EXPECT_EQ(replies, 1);
    const std::string_view text = reply.data();
    constexpr std::string_view ok_opening = "{\"ok\":true,\"value\":";
    if (text.starts_with(ok_opening) && text.ends_with('}')) {
      return {true, std::string(text.substr(ok_opening.size(), text.size() - ok_opening.size() - 1))};
    }
    EXPECT_EQ(text, "{\"ok\":false,\"error\":\"Out of memory\"}");
    return {false, "\"Out of memory\""};
  };

  for (const Case& change : cases) {
    const json::Value args = parse_json(change.args);
    for (const bool through_bridge : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (through_bridge ? " through the bridge" : " through the dispatcher"));
      // The call itself, and its answer read afterwards (reading the reply allocates).
      const auto call = [&] {
        if (!through_bridge) return *commands::invoke_dispatcher(*context_of_run, change.name, args);
        replies = 0;
        bridge_of_run->call({"main", true}, change.name, change.args, keep_reply);
        return commands::Answer{};
      };
      const auto answer_of = [&](const commands::Answer& given) { return through_bridge ? replied() : given; };
      AppData before;
      const auto memory = [&] { return state_of_run->lock()->data; };
      const auto disk = [&] {
        Result<AppData> stored = storage::load_plain_app_data(alpha);
        EXPECT_TRUE(stored.ok());
        return stored.ok() ? std::move(stored).value() : AppData{};
      };
      int failures = 0;
      each_allocation(
          [&] {
            bridge_of_run.reset();
            opened_afresh(alpha);
            bridge_of_run.emplace(*context_of_run, desktop);
            before = memory();
          },
          call,
          [&](const commands::Answer& given, bool reached) {
            const commands::Answer answered = answer_of(given);
            if (!reached) {
              EXPECT_TRUE(answered.ok) << answered.json;
            }
            EXPECT_TRUE(json::parse_value(answered.json).ok()) << answered.json;
            if (answered.ok) {
              EXPECT_NE(memory(), before);
            } else {
              ++failures;
              EXPECT_EQ(answered.json, "\"Out of memory\"");
              EXPECT_EQ(memory(), before);
              EXPECT_EQ(disk(), before);
              const commands::Answer again = answer_of(call());
              EXPECT_TRUE(again.ok) << again.json;
            }
            EXPECT_EQ(disk(), memory());
          });
      EXPECT_GT(failures, 0);
    }
  }
}

// The bridge answers each call exactly once, with an envelope, whichever allocation fails: those
// of the command and those of the answer's text around it.
TEST_F(AllocationFailure, TheBridgeAnswersEveryCall) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  for (int i = 0; i < 20; ++i) project("P" + std::to_string(i), std::string(2000, 'x'));
  shell::FakeDesktop desktop;
  shell::Bridge bridge(context_, desktop);
  // The replies are kept in memory taken before, so that keeping them allocates nothing.
  std::vector<char> reply(std::size_t{1} << 20);
  int replies = 0;
  const shell::Bridge::PageReply keep_reply = [&](const char* text) {
    ++replies;
    std::snprintf(reply.data(), reply.size(), "%s", text);
  };
  const std::string ok_opening = "{\"ok\":true,\"value\":";
  for (const std::string_view name : {"list_projects", "get_active_profile", "list_profiles"}) {
    SCOPED_TRACE(std::string(name));
    each_allocation([&] { replies = 0; },
                    [&] {
                      bridge.call({"main", true}, name, "{}", keep_reply);
                      return commands::Answer{};
                    },
                    [&](const commands::Answer&, bool reached) {
                      ASSERT_EQ(replies, 1);
                      const std::string text = reply.data();
                      if (!reached) {
                        EXPECT_TRUE(text.starts_with(ok_opening)) << text;
                      }
                      EXPECT_TRUE(text.starts_with(ok_opening) || text == "{\"ok\":false,\"error\":\"Out of memory\"}")
                          << text;
                      EXPECT_TRUE(json::parse_value(text).ok()) << text;
                    });
  }
}

// The start's migration of profile folders left without a registry: memory running out anywhere
// fails it (reported, nothing thrown), and the next start lists every profile.
TEST_F(AllocationFailure, TheStartsMigration) {
  make_profile("Alpha");
  make_profile("Bravo", kPin);
  fs::remove(config_dir() / "profiles.json");
  keep();
  std::ostringstream err;
  each_allocation(
      [&] {
        reset();
        err.str("");
      },
      [&] {
        bool threw = false;
        try {
          run_startup_migration(err);
          run_startup_cleanup();
        } catch (...) {
          threw = true;
        }
        return commands::Answer{!threw, {}};
      },
      [&](const commands::Answer& went_on, bool reached) {
        EXPECT_TRUE(went_on.ok);
        const std::string reported = err.str();
        if (!reached) {
          EXPECT_EQ(reported, "");
        }
        EXPECT_TRUE(reported.empty() || reported.starts_with("Morvathdeck profile migration failed: ")) << reported;
        std::ostringstream again;
        run_startup_migration(again);
        EXPECT_EQ(again.str(), "");
        EXPECT_EQ(storage::load_profiles_registry().profiles.size(), 2u);
      });
}

// The exit backup: memory running out anywhere leaves the data file and its backups readable,
// and nothing is thrown.
TEST_F(AllocationFailure, TheExitBackup) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  project("A1", "alpha notes");
  keep();
  each_allocation([&] { reset(); },
                  [&] {
                    bool threw = false;
                    try {
                      run_exit_backup(state_);
                    } catch (...) {
                      threw = true;
                    }
                    return commands::Answer{!threw, {}};
                  },
                  [&](const commands::Answer& went_on, bool) {
                    EXPECT_TRUE(went_on.ok);
                    EXPECT_TRUE(file_is_plain(alpha));
                    for (const auto& entry : fs::directory_iterator(config_dir() / "profiles" / alpha)) {
                      const std::string name = entry.path().filename().string();
                      if (!name.starts_with("data.backup.")) continue;
                      EXPECT_TRUE(deserialize_app_data(read_file_text(entry.path())).ok()) << name;
                    }
                  });
}

}  // namespace
}  // namespace mvd::testing
