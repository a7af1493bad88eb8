/*
 * Runs launch_session, the health checks and discover_sessions against a temporary home folder,
 * with a stepping clock and a launcher that only records what it is asked to start. SetUp puts one
 * project with three sessions into state_, which the commands reach through context_; the tests
 * then compare memory, read by project(), with the disk, read by saved(). Expected timestamps
 * depend on how many clock readings a command takes and in which order. A test that changes state_
 * has to let go of its lock before it calls a command.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <string>
#include <vector>

#include "commands/health.hpp"
#include "commands/launch.hpp"
#include "platform/launcher.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"

namespace mvd::commands {
namespace {

namespace fs = std::filesystem;

// Each reading one second after the last, so every field set to "now" is told apart.
class StepClock : public platform::Clock {
 public:
  text::Instant now_utc() override { return {next_++, 0}; }
  // Real time, so monotonic readings do not use up a step of next_ and cannot shift the expected
  // timestamps.
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  std::int64_t next_ = 1'700'000'000;
};

class FakeLauncher : public platform::Launcher {
 public:
  // The request is stored before during runs, and answer is read after it. An untouched answer
  // counts as success, which the launch tests rely on.
  Status launch(const platform::LaunchRequest& request) override {
    requests.push_back(request);
    if (during) during();
    return answer;
  }
  std::vector<platform::LaunchRequest> requests;
  std::function<void()> during;
  Status answer;
};

constexpr const char* kProfile = "prof";

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR"}) {
      // A variable that was not set gets no entry in saved_; TearDown then unsets it instead of
      // leaving it as an empty string.
      if (const char* v = std::getenv(name)) saved_[name] = v;
    }
    std::string tmpl = (fs::temp_directory_path() / "mvd-launchcmd-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and tmpl
    // holds the final path afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("CLAUDE_CONFIG_DIR");

    // Held to the end of SetUp and released there, before the test body runs.
    auto guard = state_.lock();
    guard->active_profile_id = kProfile;
    Project p;
    p.id = "p1";
    // The name and the padded colour below are chosen to be altered on the way to the launcher:
    // the title arrives as "My App (beta)" without the "!", the colour as "#3B82F6" without its
    // spaces.
    p.name = "My App (beta)!";
    p.folder_path = (home_ / "work" / "app").string();
    p.color = " #3B82F6 ";
    // Well before the clock's first reading, so a timestamp that a command has touched cannot
    // equal an untouched one.
    p.created_at = p.updated_at = {1'600'000'000, 0};
    p.sessions = {session("r1", "abc"), session("r2", "def"), session("r3", "ghi")};
    guard->data.projects = {p};
    transcripts_ = home_ / ".claude" / "projects" / text_folder(p.folder_path);
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR"}) {
      if (saved_.count(name)) ::setenv(name, saved_[name].c_str(), 1);
      else ::unsetenv(name);
    }
    fs::remove_all(home_);
  }

  // Rebuilds the assistant's folder name for a path: "/tmp/x/work/app" becomes "-tmp-x-work-app".
  // The cast matters because isalnum is undefined for negative char values.
  static std::string text_folder(const std::string& path) {
    std::string out;
    for (char c : path) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return out;
  }
  // The two ids play different parts: id is what callers pass to the commands, session_id is what
  // names the transcript and follows --resume.
  static Session session(std::string id, std::string session_id) {
    Session s;
    s.id = std::move(id);
    s.session_id = std::move(session_id);
    s.created_at = s.last_resumed_at = {1'600'000'000, 0};
    return s;
  }

  // Returns a copy; the lock lasts only for this expression, so the result can be compared later
  // without holding it.
  Project project() { return state_.lock()->data.projects.at(0); }
  AppData saved() {
    auto loaded = storage::load_plain_app_data(kProfile);
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void; hence
    // the empty AppData as a fallback.
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : AppData{};
  }
  void transcript(const std::string& id, std::int64_t age_seconds) {
    fs::create_directories(transcripts_);
    fs::path p = transcripts_ / (id + ".jsonl");
    // The temporary stream is closed at the end of this statement, so no later write can overwrite
    // the time set below.
    std::ofstream(p) << "{}";
    // Ages are taken from the test's clock, which the ratings read.
    struct timespec t = {clock_.next_ - age_seconds, 0};
    struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  fs::path home_, transcripts_;
  std::map<std::string, std::string> saved_;
  AppState state_;
  StepClock clock_;
  FakeLauncher launcher_;
  // Declared last because members are initialised in order of declaration and this one is built
  // from those above.
  Context context_{state_, clock_, platform::system_random(), platform::process_environment(), &launcher_};
};

TEST_F(CommandsTest, NewSessionIsSavedBeforeTheTerminalStartsWithoutTheLock) {
  bool checked = false;
  launcher_.during = [&] {
    // The launch is already on disk and the lock is free while the terminal starts.
    AppData on_disk = saved();
    // A failed ASSERT leaves only this lambda, not the test; checked then stays false and is
    // caught after the launch.
    ASSERT_EQ(on_disk.projects.size(), 1u);
    EXPECT_TRUE(on_disk.projects[0].last_launched_at.has_value());
    // Asked from a second thread, as the launching thread could itself be the holder of the lock.
    auto other = std::async(std::launch::async, [&] { return state_.lock()->active_profile_id.has_value(); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    checked = other.get();
  };
  ASSERT_TRUE(launch_session(context_, "p1", std::nullopt, std::string("Hello")).ok());
  EXPECT_TRUE(checked);
  ASSERT_EQ(launcher_.requests.size(), 1u);
  const auto& r = launcher_.requests[0];
  // The "--" ends the options, so a first message that begins with a dash is still read as a
  // message. The words carry it bare; only command_line adds quotes.
  EXPECT_EQ(r.words, (std::vector<std::string>{"claude", "--", "Hello"}));
  EXPECT_EQ(r.command_line, "claude -- \"Hello\"");
  EXPECT_EQ(r.title, "My App (beta)");
  EXPECT_EQ(r.tab_color, std::optional<std::string>("#3B82F6"));
  EXPECT_EQ(r.folder, project().folder_path);
  EXPECT_EQ(r.remove_variables, std::vector<std::string>{"CLAUDECODE"});

  Project p = project();
  // The first clock reading of the launch; updated_at takes the second, one second later.
  EXPECT_EQ(p.last_launched_at, std::optional<text::Instant>({1'700'000'000, 0}));
  EXPECT_EQ(p.updated_at, (text::Instant{1'700'000'001, 0}));  // a reading of its own
  // Equality of the whole project shows that nothing was changed in memory after the save.
  EXPECT_EQ(saved().projects[0], p);
}

TEST_F(CommandsTest, ResumeCarriesEveryProjectOption) {
  {
    // The inner block releases the lock before launch_session needs it.
    auto guard = state_.lock();
    auto& p = guard->data.projects[0];
    p.skip_permissions = true;
    p.model = "opus";
    p.max_turns = 5;
    // Not hexadecimal digits: such a colour is left out of the request and does not stop the
    // launch.
    p.color = "#GGG";
  }
  ASSERT_TRUE(launch_session(context_, "p1", std::string("r2"), std::nullopt).ok());
  const auto& r = launcher_.requests.at(0);
  // "r2" is looked up by id and turned into its session_id "def". In command_line the texts are
  // quoted but the number 5 is not.
  EXPECT_EQ(r.words, (std::vector<std::string>{"claude", "--resume", "def", "--dangerously-skip-permissions",
                                               "--model", "opus", "--max-turns", "5"}));
  EXPECT_EQ(r.command_line,
            R"(claude --resume "def" --dangerously-skip-permissions --model "opus" --max-turns 5)");
  EXPECT_EQ(r.tab_color, std::nullopt);
  Project p = project();
  // Here the first reading goes to the resumed session and the second to last_launched_at, and the
  // neighbouring session keeps its old time.
  EXPECT_EQ(p.sessions[1].last_resumed_at, (text::Instant{1'700'000'000, 0}));
  EXPECT_EQ(p.sessions[0].last_resumed_at, (text::Instant{1'600'000'000, 0}));
  EXPECT_EQ(p.last_launched_at, std::optional<text::Instant>({1'700'000'001, 0}));
  EXPECT_EQ(saved().projects[0], p);
}

TEST_F(CommandsTest, LaunchFailuresInOrder) {
  const Project before = project();
  auto status = launch_session(context_, "nope", std::nullopt, std::nullopt);
  EXPECT_EQ(status.error(), AppError::project_not_found("nope"));
  status = launch_session(context_, "p1", std::string("abc"), std::nullopt);  // the assistant's id
  EXPECT_EQ(status.error(), AppError::session_not_found("abc"));
  // A tracked id that would reach the assistant as an option (a restored backup may hold one).
  state_.lock()->data.projects[0].sessions[2].session_id = "--dangerously-skip-permissions";
  status = launch_session(context_, "p1", std::string("r3"), std::string("Hello"));
  EXPECT_EQ(status.error(), AppError::message("A session id cannot begin with \"-\": --dangerously-skip-permissions"));
  // Put back so that the comparison with before can show that the three refusals changed nothing
  // else; the missing .config folder shows that they saved nothing either.
  state_.lock()->data.projects[0].sessions[2].session_id = "ghi";
  EXPECT_EQ(project(), before);
  EXPECT_FALSE(fs::exists(home_ / ".config"));

  // A save that fails starts nothing.
  fs::create_directories(home_ / ".config" / "Morvathdeck" / "profiles");
  // A plain file stands where the profile's folder belongs, so the save fails with an Io error.
  std::ofstream(home_ / ".config" / "Morvathdeck" / "profiles" / kProfile) << "in the way";
  status = launch_session(context_, "p1", std::nullopt, std::nullopt);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, AppError::Kind::Io);
  fs::remove(home_ / ".config" / "Morvathdeck" / "profiles" / kProfile);

  // Locked: the timestamps stay in memory, nothing starts.
  state_.lock()->active_profile_id.reset();
  status = launch_session(context_, "p1", std::string("r1"), std::nullopt);
  EXPECT_EQ(status.error(), AppError::message("No profile is unlocked"));
  EXPECT_TRUE(project().last_launched_at.has_value());
  // This is the proof for the locked attempt: last_launched_at may already come from the failed
  // save above, but only this launch names r1.
  EXPECT_NE(project().sessions[0].last_resumed_at, before.sessions[0].last_resumed_at);
  // Covers all the attempts so far, since the list is never cleared.
  EXPECT_TRUE(launcher_.requests.empty());

  // The terminal fails: its error is the answer and the saved launch stays.
  state_.lock()->active_profile_id = kProfile;
  launcher_.answer = AppError::message("Failed to launch terminal: No such file or directory (os error 2)");
  status = launch_session(context_, "p1", std::nullopt, std::string(""));
  EXPECT_EQ(status.error(), launcher_.answer.error());
  ASSERT_EQ(launcher_.requests.size(), 1u);
  // An empty first message counts as none: neither "--" nor an empty word is passed.
  EXPECT_EQ(launcher_.requests[0].words, std::vector<std::string>{"claude"});
  EXPECT_EQ(saved().projects[0], project());
}

TEST_F(CommandsTest, HealthOfEveryTrackedSessionInStoredOrder) {
  // 691'200 seconds are eight days, the age from which a transcript is Stale; the extra minute
  // keeps clear of the limit. "def" gets no transcript and so comes out as Expired.
  transcript("abc", 691'200 + 60);
  transcript("ghi", 10);
  auto all = check_all_sessions_health(context_, "p1");
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "r1");
  EXPECT_EQ((*all)[0].health, SessionHealth::Stale);
  EXPECT_EQ((*all)[1].health, SessionHealth::Expired);
  EXPECT_EQ((*all)[2].health, SessionHealth::Valid);
  EXPECT_EQ(saved().projects[0].sessions, *all);
  // Rating sessions does not count as an edit of the project, so updated_at keeps its SetUp value.
  EXPECT_EQ(project().updated_at, (text::Instant{1'600'000'000, 0}));

  // Saved again even when nothing changed, and for a project without sessions.
  state_.lock()->data.projects[0].sessions.clear();
  // With the old file gone, its presence after the next check can only come from a new save.
  fs::remove(*storage::profile_data_path(kProfile));
  all = check_all_sessions_health(context_, "p1");
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  EXPECT_TRUE(fs::exists(*storage::profile_data_path(kProfile)));
  EXPECT_EQ(check_all_sessions_health(context_, "p2").error(), AppError::project_not_found("p2"));
}

TEST_F(CommandsTest, HealthOfOneSession) {
  transcript("def", 0);
  auto health = check_session_health(context_, "p1", "r2");
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(*health, SessionHealth::Valid);
  EXPECT_EQ(saved().projects[0].sessions[1].health, SessionHealth::Valid);
  // "def" has a transcript, yet it is refused: sessions are looked up by id, not by session_id.
  EXPECT_EQ(check_session_health(context_, "p1", "def").error(), AppError::session_not_found("def"));

  // Locked: the rating stays in memory, the answer is the unlocked check.
  state_.lock()->active_profile_id.reset();
  EXPECT_EQ(check_session_health(context_, "p1", "r1").error(), AppError::message("No profile is unlocked"));
  // "abc" has no transcript, so the rating was worked out and stored before the locked profile
  // ended the call with an error.
  EXPECT_EQ(project().sessions[0].health, SessionHealth::Expired);
}

TEST_F(CommandsTest, DiscoveryLeavesOutTrackedSessions) {
  auto none = discover_sessions(context_, "p1");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());  // no transcript folder yet

  const std::string a = "aaaaaaaa-0000-0000-0000-000000000000", b = "bbbbbbbb-0000-0000-0000-000000000000";
  // The session is left out because its session_id equals the transcript's name; its id "r4" plays
  // no part.
  state_.lock()->data.projects[0].sessions.push_back(session("r4", a));
  // The ages are out of order on purpose: with 30, 20 and 40 seconds, newest first gives b, a, c,
  // and removing the tracked a leaves b, c.
  transcript(a, 30);
  transcript(b, 20);
  transcript("cccccccc-0000-0000-0000-000000000000", 40);
  auto found = discover_sessions(context_, "p1");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].session_id, b);
  EXPECT_EQ((*found)[1].session_id, "cccccccc-0000-0000-0000-000000000000");
  EXPECT_FALSE(fs::exists(home_ / ".config"));  // reads only
  EXPECT_EQ(discover_sessions(context_, "p9").error(), AppError::project_not_found("p9"));
}

}  // namespace
}  // namespace mvd::commands
