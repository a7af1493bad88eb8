/*
 * Checks the path from a command name and its JSON arguments to an answer. The first tests call
 * the dispatcher through the fixture's context: an unknown name gives no value, while a known one
 * gives a result or one JSON string of error text. Rejected arguments are told from errors of a
 * command's body by that text. The last tests send commands through a harness that replies with
 * one line each, and also check the migration before the first call and the backup at the end.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>
#include <string>

#include "commands/dispatcher.hpp"
#include "json/writer.hpp"
#include "storage/child_process.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"
#include "support/sanitized.hpp"

namespace mvd::commands {
namespace {

using testing::CommandTest;

// The argument rejection text as the page receives it: one JSON string.
std::string rejected(const std::string& key, const std::string& command, const std::string& reason) {
  // Quoting comes last and covers the whole sentence, so quotes and backslashes inside the reason
  // are escaped here and callers pass them raw.
  return json::quote("invalid args `" + key + "` for command `" + command + "`: " + reason);
}

std::string missing(const std::string& key, const std::string& command) {
  return rejected(key, command, "command " + command + " missing required key " + key);
}

// Both counts are needed: a name entered twice in place of another would still give 45 rows, but
// only 44 names in the set.
TEST(CommandTable, HoldsTheFortyFiveCommandsOnce) {
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    names.insert(spec.name);
    EXPECT_NE(spec.handler, nullptr) << spec.name;
  }
  EXPECT_EQ(command_table().size(), 45u);
  EXPECT_EQ(names.size(), 45u);
}

TEST(CommandTable, NotFoundIsTheBridgeText) {
  EXPECT_EQ(command_not_found_json("List_projects"), "\"Command List_projects not found\"");
  // Every answer is valid UTF-8: what is not stands as U+FFFD.
  EXPECT_EQ(command_not_found_json("x\xFF"), "\"Command x\xEF\xBF\xBD not found\"");
}

class Dispatcher : public CommandTest {};

// Names match exactly: a change of case, a space at either end or one letter less or more is a
// miss. An empty optional means that no command took the call, which differs from a command that
// answers with an error.
TEST_F(Dispatcher, UnknownAndNearMissNamesAreNotHandled) {
  for (const char* name : {"List_profiles", "list_profiles ", " list_profiles", "list_profile", "list_profiless",
                           "", "LIST_PROFILES", "plugin:dialog|open"}) {
    EXPECT_FALSE(invoke_dispatcher(context_, name, json::Value::object()).has_value()) << '"' << name << '"';
    EXPECT_FALSE(invoke_dispatcher_bytes(context_, name).has_value()) << '"' << name << '"';
  }
}

struct RejectionCase {
  const char* command;
  const char* args;
  std::string answer;
};

// Each row fails while its arguments are decoded, and the whole text is compared, so the key named
// and the wording both count. For u32 the kind of failure matters: 4294967296 is one past the
// largest value and, like -1, an integer out of range, hence "invalid value", while 2.5 and "5"
// give "invalid type". Broken UTF-8 is refused as such for a text key, but for a number key the
// type error wins and shows the bad byte as U+FFFD.
TEST_F(Dispatcher, RejectsEveryUndecodableArgumentWithTheBridgeText) {
  const RejectionCase cases[] = {
      // missing keys, first in decoding order wins
      {"rename_profile", "{}", missing("id", "rename_profile")},
      {"rename_profile", R"({"id":"x"})", missing("newName", "rename_profile")},
      {"add_link", R"({"projectId":"p"})", missing("label", "add_link")},
      {"update_link", R"({"projectId":"p","label":"l"})", missing("linkId", "update_link")},
      {"set_lock_timeout", "{}", missing("minutes", "set_lock_timeout")},
      {"set_show_intro", "{}", missing("show", "set_show_intro")},
      {"set_pin", "{}", missing("newPin", "set_pin")},
      // another letter case is another key
      {"launch_session", R"({"projectid":"p"})", missing("projectId", "launch_session")},
      {"rename_profile", R"({"id":"x","newname":"y"})", missing("newName", "rename_profile")},
      // arguments that are not an object hold no keys
      {"rename_profile", "null", missing("id", "rename_profile")},
      {"rename_profile", "[\"x\",\"y\"]", missing("id", "rename_profile")},
      {"rename_profile", "\"x\"", missing("id", "rename_profile")},
      {"rename_profile", "5", missing("id", "rename_profile")},
      {"set_lock_timeout", "[5]", missing("minutes", "set_lock_timeout")},
      // null for a required kind
      {"rename_profile", R"({"id":null})", rejected("id", "rename_profile", "invalid type: null, expected a string")},
      {"set_lock_timeout", R"({"minutes":null})",
       rejected("minutes", "set_lock_timeout", "invalid type: null, expected u32")},
      {"set_show_intro", R"({"show":null})",
       rejected("show", "set_show_intro", "invalid type: null, expected a boolean")},
      // wrong types for a text
      {"rename_profile", R"({"id":5})", rejected("id", "rename_profile", "invalid type: integer `5`, expected a string")},
      {"rename_profile", R"({"id":-3})",
       rejected("id", "rename_profile", "invalid type: integer `-3`, expected a string")},
      {"rename_profile", R"({"id":true})",
       rejected("id", "rename_profile", "invalid type: boolean `true`, expected a string")},
      {"rename_profile", R"({"id":2.5})",
       rejected("id", "rename_profile", "invalid type: floating point `2.5`, expected a string")},
      {"rename_profile", R"({"id":[]})", rejected("id", "rename_profile", "invalid type: sequence, expected a string")},
      {"rename_profile", R"({"id":{}})", rejected("id", "rename_profile", "invalid type: map, expected a string")},
      // wrong type for an optional text (null and absent are none)
      {"create_profile", R"({"name":"A","pin":5})",
       rejected("pin", "create_profile", "invalid type: integer `5`, expected a string")},
      {"launch_session", R"({"projectId":"p","sessionId":false})",
       rejected("sessionId", "launch_session", "invalid type: boolean `false`, expected a string")},
      // unsigned 32-bit: range, sign, floats, strings
      {"set_lock_timeout", R"({"minutes":-1})",
       rejected("minutes", "set_lock_timeout", "invalid value: integer `-1`, expected u32")},
      {"set_lock_timeout", R"({"minutes":4294967296})",
       rejected("minutes", "set_lock_timeout", "invalid value: integer `4294967296`, expected u32")},
      {"set_lock_timeout", R"({"minutes":18446744073709551615})",
       rejected("minutes", "set_lock_timeout", "invalid value: integer `18446744073709551615`, expected u32")},
      {"set_lock_timeout", R"({"minutes":2.5})",
       rejected("minutes", "set_lock_timeout", "invalid type: floating point `2.5`, expected u32")},
      {"set_lock_timeout", R"({"minutes":"5"})",
       rejected("minutes", "set_lock_timeout", "invalid type: string \"5\", expected u32")},
      {"set_lock_timeout", R"({"minutes":"a\"b\\c"})",
       rejected("minutes", "set_lock_timeout", "invalid type: string \"a\\\"b\\\\c\", expected u32")},
      {"set_lock_timeout", R"({"minutes":true})",
       rejected("minutes", "set_lock_timeout", "invalid type: boolean `true`, expected u32")},
      {"set_project_max_turns", R"({"id":"p","maxTurns":-1})",
       rejected("maxTurns", "set_project_max_turns", "invalid value: integer `-1`, expected u32")},
      {"set_project_max_turns", R"({"id":"p","maxTurns":4294967296})",
       rejected("maxTurns", "set_project_max_turns", "invalid value: integer `4294967296`, expected u32")},
      {"set_project_max_turns", R"({"id":"p","maxTurns":2.5})",
       rejected("maxTurns", "set_project_max_turns", "invalid type: floating point `2.5`, expected u32")},
      {"set_project_max_turns", R"({"id":"p","maxTurns":"5"})",
       rejected("maxTurns", "set_project_max_turns", "invalid type: string \"5\", expected u32")},
      // booleans
      {"set_show_intro", R"({"show":"true"})",
       rejected("show", "set_show_intro", "invalid type: string \"true\", expected a boolean")},
      {"set_show_intro", R"({"show":1})",
       rejected("show", "set_show_intro", "invalid type: integer `1`, expected a boolean")},
      // texts that are not UTF-8 (a stray byte, a surrogate, an overlong form), as a stored file
      // holding them would be refused
      {"create_profile", "{\"name\":\"a\xFF\"}",
       rejected("name", "create_profile", "stream did not contain valid UTF-8")},
      {"create_profile", "{\"name\":\"A\",\"pin\":\"\xED\xA0\x80\"}",
       rejected("pin", "create_profile", "stream did not contain valid UTF-8")},
      {"set_lock_timeout", "{\"minutes\":\"5\xFF\"}",
       rejected("minutes", "set_lock_timeout", "invalid type: string \"5\xEF\xBF\xBD\", expected u32")},
      {"add_link",
       "{\"projectId\":\"p\",\"label\":\"l\",\"url\":\"u\",\"username\":\"n\",\"password\":\"\xC0\xAF\",\"other\":\"\"}",
       rejected("password", "add_link", "stream did not contain valid UTF-8")},
  };
  for (const auto& c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << ' ' << c.args;
    EXPECT_EQ(answer.json, c.answer) << c.command << ' ' << c.args;
  }
  // A rejected call runs no body: nothing was written.
  EXPECT_FALSE(std::filesystem::exists(config_dir()));
}

// The counterpart of the rejection table, with the forms that lie next to the refused ones: both
// ends of u32, 0 and 4294967295, an optional key that is absent or null, and empty texts.
TEST_F(Dispatcher, AcceptsEveryDecodableForm) {
  // Each of these reaches its body; whatever the body answers, it is not an argument rejection.
  const std::pair<const char*, const char*> cases[] = {
      {"set_lock_timeout", R"({"minutes":0})"},
      {"set_lock_timeout", R"({"minutes":4294967295})"},
      {"set_project_max_turns", R"({"id":"p"})"},
      {"set_project_max_turns", R"({"id":"p","maxTurns":null})"},
      {"set_project_max_turns", R"({"id":"p","maxTurns":7})"},
      {"set_project_model", R"({"id":"p","model":""})"},
      {"launch_session", R"({"projectId":"p","sessionId":null,"initialPrompt":""})"},
      {"set_show_intro", R"({"show":false})"},
      {"set_pin", R"({"newPin":"1234"})"},
      {"add_link", R"({"projectId":"p","label":"","url":"","username":"","password":"","other":"","x":[1]})"},
      // a key no command reads may hold anything
      {"set_show_intro", "{\"show\":true,\"\xFF\":\"\xFF\"}"},
  };
  for (const auto& [command, args] : cases) {
    Answer answer = call(command, args);
    // Searching with rfind from position 0 can match only at the start, so npos means that the
    // answer does not begin with the rejection text. The ok flag is not compared, since a body may
    // fail here, for example for lack of a project p.
    EXPECT_EQ(answer.json.rfind("\"invalid args", 0), std::string::npos) << command << ' ' << args << ' '
                                                                         << answer.json;
  }
}

// No profile has been created, so the id finds nothing. Getting this error from the body shows
// that decoding passed over the nested extra value.
TEST_F(Dispatcher, ExtraKeysAreIgnoredAndTheBodyAnswers) {
  EXPECT_EQ(call("rename_profile", R"({"id":"nope","newName":"A","extra":{"deep":[1,2]}})"),
            (Answer{false, "\"Profile not found\""}));
}

// These commands have no key to decode, so even a wrongly typed name must not disturb them. The
// same answers hold in each pass because no call in the loop creates a profile: the list stays
// empty and the suggestion stays the first palette colour.
TEST_F(Dispatcher, CommandsWithoutKeysAcceptAnyArguments) {
  const std::string palette = R"(["#3B82F6","#10B981","#8B5CF6","#F97316","#EC4899","#06B6D4","#F59E0B","#EF4444"])";
  for (const char* args : {"{}", "null", "[1,2]", "\"text\"", "5", "true", "{\"name\":7}"}) {
    EXPECT_EQ(call("list_profiles", args), (Answer{true, "[]"})) << args;
    EXPECT_EQ(call("get_profile_color_palette", args), (Answer{true, palette})) << args;
    EXPECT_EQ(call("suggest_profile_color", args), (Answer{true, "\"#3B82F6\""})) << args;
    EXPECT_EQ(call("lock_app", args), (Answer{true, "null"})) << args;
    EXPECT_EQ(call("get_active_profile", args), (Answer{true, "null"})) << args;
  }
  EXPECT_EQ(invoke_dispatcher_bytes(context_, "list_profiles"), (Answer{true, "[]"}));
  EXPECT_EQ(invoke_dispatcher_bytes(context_, "get_profile_color_palette"), (Answer{true, palette}));
  EXPECT_EQ(invoke_dispatcher_bytes(context_, "lock_app"), (Answer{true, "null"}));
}

// A bytes payload has no keys to look up, so decoding stops at the first key the command asks for,
// and the error names that one.
TEST_F(Dispatcher, RawBytesAreRejectedForTheFirstKey) {
  EXPECT_EQ(invoke_dispatcher_bytes(context_, "rename_profile"),
            (Answer{false, rejected("id", "rename_profile",
                                    "command rename_profile expected a value for key id but the IPC call used a "
                                    "bytes payload")}));
  // With {} as JSON the same command complains about newPin, because a missing currentPin is
  // accepted there. Bytes are refused even for such an optional key, so currentPin, which is
  // decoded first, is named here.
  EXPECT_EQ(invoke_dispatcher_bytes(context_, "set_pin"),
            (Answer{false, rejected("currentPin", "set_pin",
                                    "command set_pin expected a value for key currentPin but the IPC call used a "
                                    "bytes payload")}));
}

// Both calls decode well and fail in the body. Three spaces are a valid text but a blank name, and
// #12345G ends in a letter that is no hex digit. The second call also shows the order of checks:
// no profile x exists, yet the colour is what gets reported.
TEST_F(Dispatcher, BodyErrorsAreOneJsonString) {
  EXPECT_EQ(call("create_profile", R"({"name":"   "})"), (Answer{false, "\"Profile name is required\""}));
  EXPECT_EQ(call("set_profile_color", R"({"id":"x","color":"#12345G"})"), (Answer{false, "\"Invalid hex color\""}));
}

// A command that needs more memory than there is (a data file within the size bound, on a machine
// with little memory left) is answered with an error, and the next command runs. The sanitizers'
// allocators end the process on such a failure by design, so this runs only without them.
TEST_F(Dispatcher, ACommandThatRunsOutOfMemoryIsAnsweredAndTheNextOneRuns) {
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
  Answer made = call("create_profile", R"({"name":"Big"})");
  ASSERT_TRUE(made.ok) << made.json;
  const std::string id = testing::member_text(testing::parse_json(made.json), "id");
  const std::filesystem::path data = config_dir() / "profiles" / id / "data.json";
  // Sparse: within the bound, and far more than the memory left to the child below.
  ASSERT_EQ(::truncate(data.c_str(), off_t{200} << 20), 0);
  const std::string unlock = R"({"profileId":")" + id + "\"}";

  // The limit is lowered in a child process, so it ends with that process and later tests keep
  // their memory. The value returned here is the status checked below, and each code from 2 to 5
  // names the step that failed.
  const int status = storage::testing::run_in_child([&] {
    // The memory this process has, and 64 MiB more.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit limit{};
    // The first number in statm is the program's size in pages, so it is turned into bytes before
    // the extra is added: 50000 pages of 4096 bytes give 204800000, plus 67108864. The 200 MiB
    // data file does not fit into that extra room, while a small command does.
    limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (64ul << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    if (call("unlock_profile", unlock) != Answer{false, "\"Out of memory\""}) return 3;
    // The call appends to this buffer, so the error must follow the text already there directly,
    // with no part of an unfinished answer in between.
    std::string out = "before ";
    const std::optional<bool> answered =
        invoke_dispatcher_into(context_, "unlock_profile", testing::parse_json(unlock), out);
    // An optional equals false only when it holds false, so an empty one, which would mean that no
    // command took the call, fails here too.
    if (answered != false || out != "before \"Out of memory\"") return 4;
    // The limit is still in force, so this shows that the failed attempts left enough memory for a
    // small command.
    return call("list_profiles").ok ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace mvd::commands

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// A reply line is "ok " or "err " followed by the answer's JSON. The home is declared before the
// harness and so destroyed after it, which keeps the folder in place for the whole run.
TEST(CallHarness, AnswersEachLineAsTheBridgeWould) {
  TempHome home;
  Harness harness(harness_environment(home));
  EXPECT_EQ(harness.call("nope").line, "err \"Command nope not found\"");
  EXPECT_EQ(harness.call("List_profiles {}").line, "err \"Command List_profiles not found\"");
  EXPECT_EQ(harness.call("list_profiles").line, "ok []");  // a name alone means {}
  EXPECT_EQ(harness.call("list_profiles [1]").line, "ok []");
  EXPECT_EQ(harness.call("rename_profile").line,
            "err \"invalid args `id` for command `rename_profile`: command rename_profile missing required key id\"");
  EXPECT_EQ(harness.call("create_profile {\"name\":\"A\"}").ok, true);
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_EQ(harness.remaining_output(), "");
}

// The old file must be in place before the harness is built, since the migration is done by the
// time of the first answer. The profile it yields is named after the USER variable set below.
TEST(CallHarness, MigratesBeforeTheFirstCallAndBacksUpAtTheEnd) {
  TempHome home;
  fs::create_directories(home.config_dir());
  fs::copy_file(fs::path(MORVATHDECK_FIXTURES_DIR) / "dispatch" / "legacy_pin_data.json",
                home.config_dir() / "data.json");
  EnvMap env = harness_environment(home);
  env["USER"] = "casey";
  Harness harness(env);

  Reply listed = harness.call("list_profiles");
  ASSERT_TRUE(listed.ok) << listed.line;
  json::Value profiles = parse_json(listed.json);
  ASSERT_EQ(profiles.as_array().size(), 1u);
  const std::string id = member_text(profiles.as_array()[0], "id");
  EXPECT_EQ(member_text(profiles.as_array()[0], "name"), "casey");
  EXPECT_FALSE(fs::exists(home.config_dir() / "data.json"));

  // The migrated document kept its PIN in its settings; unlocking opens and seals it.
  Reply unlocked = harness.call("unlock_profile {\"profileId\":\"" + id + "\",\"pin\":\"2468\"}");
  ASSERT_TRUE(unlocked.ok) << unlocked.line;
  // The backup is written at exit, so the run has to end before the folder is searched for it.
  EXPECT_EQ(harness.finish(), 0);

  // The exit backup copied the unlocked profile's data file under the local date.
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(home.config_dir() / "profiles" / id)) {
    if (entry.path().filename().string().rfind("data.backup.", 0) == 0) backups.push_back(entry.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file_text(backups[0]), read_file_text(home.config_dir() / "profiles" / id / "data.json"));
  EXPECT_EQ(harness.error_output(), "");
}

// A failed migration does not end the run: the reason goes to the error output, commands still
// answer, and the exit status stays 0.
TEST(CallHarness, AMigrationFailureIsReportedAndTheRunGoesOn) {
  TempHome home;
  // An older data file, but a file where the profiles folder must go: the migration stops.
  fs::create_directories(home.config_dir());
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the harness starts.
  std::ofstream(home.config_dir() / "data.json") << "{}";
  std::ofstream(home.config_dir() / "profiles") << "in the way";
  Harness harness(harness_environment(home));
  EXPECT_EQ(harness.call("list_profiles").line, "ok []");
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_EQ(harness.error_output().rfind("Morvathdeck profile migration failed: IO error: ", 0), 0u)
      << harness.error_output();
}

}  // namespace
}  // namespace mvd::testing
