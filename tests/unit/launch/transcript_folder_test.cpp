// The health and discovery commands read the transcripts where the assistant writes them: in the
// folder named after the real path of the folder it runs in, inside $CLAUDE_CONFIG_DIR when that
// is set, else ~/.claude.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/command_fixture.hpp"

namespace mvd::commands {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr const char* kTracked = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kUntracked = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* kElsewhere = "cccccccc-3333-4333-8333-333333333333";

// The assistant's name of an ASCII path, written out here on its own: every byte that is not a
// letter or digit as "-"; past 200 characters the first 200, "-" and the base-36 absolute value
// of the path's 32-bit string hash.
std::string ascii_name(const std::string& path) {
  std::string name;
  std::uint32_t h = 0;
  for (char c : path) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += kept ? c : '-';
    h = h * 31 + static_cast<unsigned char>(c);
  }
  if (name.size() <= 200) return name;
  std::int64_t v = static_cast<std::int32_t>(h);
  v = v < 0 ? -v : v;
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  } while (v != 0);
  return name.substr(0, 200) + "-" + digits;
}

class TranscriptFolders : public ChangeTest {
 protected:
  // A transcript last written a minute before the test clock's first reading.
  static void transcript(const fs::path& dir, const std::string& id) {
    fs::create_directories(dir);
    const fs::path p = dir / (id + ".jsonl");
    std::ofstream(p) << "{}\n";
    struct timespec t = {1'767'225'600 - 60, 0};
    struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
  }
  // A project of that folder tracking kTracked, in an unlocked profile.
  void track(const std::string& folder_path) {
    Project p = stored_project("p", "P", false, folder_path);
    Session s;
    s.id = "r1";
    s.session_id = kTracked;
    p.sessions = {s};
    unlock_with({p});
  }
  fs::path real(const std::string& relative) const { return fs::canonical(home_.home() / relative); }
  fs::path projects() const { return home_.home() / ".claude" / "projects"; }
};

TEST_F(TranscriptFolders, HealthAndDiscoveryReadTheAssistantsFolder) {
  const std::string long_name(230, 'a');
  struct Case {
    std::string what;
    std::function<std::string()> stored;  // makes the folder, answers folder_path as stored
    std::function<fs::path()> written;    // where the assistant writes its transcripts
  };
  const std::vector<Case> cases = {
      {"a symbolic link",
       [&] {
         folder("srv/work/app");
         folder("dev");
         fs::create_directory_symlink(home_.home() / "srv/work/app", home_.home() / "dev/link");
         return home_text() + "/dev/link";
       },
       [&] { return projects() / ascii_name(real("srv/work/app")); }},
      {"a trailing separator", [&] { return folder("dev/Shop.API 2") + "//"; },
       [&] { return projects() / ascii_name(real("dev/Shop.API 2")); }},
      {"a folder that is not there, with a trailing separator", [&] { return home_text() + "/gone/app/"; },
       [&] { return projects() / ascii_name(home_text() + "/gone/app"); }},
      {"more than 200 characters", [&] { return folder("dev/" + long_name); },
       [&] { return projects() / ascii_name(real("dev/" + long_name)); }},
      {"a letter outside ASCII", [&] { return folder("dev/Entw\xC3\xBCrfe/app"); },
       [&] { return projects() / (ascii_name(real("")) + "-dev-Entw-rfe-app"); }},
      {"CLAUDE_CONFIG_DIR set",
       [&] {
         setenv("CLAUDE_CONFIG_DIR", (home_.home() / "assistant").c_str(), 1);
         return folder("dev/my_app");
       },
       [&] { return home_.home() / "assistant" / "projects" / ascii_name(real("dev/my_app")); }},
      {"CLAUDE_CONFIG_DIR empty",
       [&] {
         setenv("CLAUDE_CONFIG_DIR", "", 1);
         return folder("dev/my_app");
       },
       [&] { return projects() / ascii_name(real("dev/my_app")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_.home());
    fs::create_directories(home_.home());
    unsetenv("CLAUDE_CONFIG_DIR");
    track(c.stored());
    const fs::path written = c.written();
    transcript(written, kTracked);
    transcript(written, kUntracked);
    // With CLAUDE_CONFIG_DIR set, the same name under ~/.claude is not the assistant's.
    if (written.parent_path() != projects()) transcript(projects() / written.filename(), kElsewhere);

    EXPECT_EQ(call("check_session_health", R"({"projectId":"p","sessionId":"r1"})"), success("\"valid\""));
    EXPECT_EQ(column(call("check_all_sessions_health", R"({"projectId":"p"})"), "health"),
              std::vector<std::string>{"valid"});
    EXPECT_EQ(
        call("discover_sessions", R"({"projectId":"p"})"),
        success(std::string(R"([{"session_id":")") + kUntracked + R"(","modified_at":"2025-12-31T23:59:00+00:00"}])"));
  }
}

}  // namespace
}  // namespace mvd::commands
