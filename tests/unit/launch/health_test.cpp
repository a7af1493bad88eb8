/*
 * Checks the file-system side of session health and discovery: transcripts with chosen names and
 * last-write times go into a temporary home, and the answers are compared with expected ratings
 * and lists. make() creates an entry and then sets its time, while before() computes times at a
 * given age from the fixed now_. Health is asked by working folder and session id, discovery by
 * the transcript folder itself. The last test needs no files and pins the JSON form of discovered
 * sessions.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/health.hpp"
#include "support/saved_variable.hpp"

namespace mvd::commands {
namespace {

namespace fs = std::filesystem;

// A fresh HOME with the assistant's folder for one working folder.
class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::unsetenv("CLAUDE_CONFIG_DIR");
    std::string tmpl = (fs::temp_directory_path() / "mvd-health-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    // The folder name that kFolder leads to: slash, dot and space each become a dash, and the
    // trailing slash is dropped.
    transcripts_ = home_ / ".claude" / "projects" / "-work-Shop-API-2";
    fs::create_directories(transcripts_);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    saved_claude_config_.restore();
    fs::remove_all(home_);
  }

  // Creates the entry (a file, or a folder) and sets its last-write time.
  void make(const std::string& name, text::Instant written, bool folder = false) {
    // The parent has to exist already for a file: the stream does not create folders, so
    // "sub/x.jsonl" needs "sub" made first.
    fs::path p = transcripts_ / name;
    if (folder) {
      fs::create_directories(p);
    } else {
      std::ofstream(p) << "{}\n";
    }
    struct timespec times[2] = {{written.seconds, static_cast<long>(written.nanos)},
                                {written.seconds, static_cast<long>(written.nanos)}};
    // Set last, after the stream has been closed, because writing the content would move the time
    // to the present.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << name;
  }

  static constexpr const char* kFolder = "/work/Shop.API 2/";
  // The half second makes subtractions with a fraction cross a second boundary: 691'199.9 seconds
  // earlier is 1'699'308'800.6.
  const text::Instant now_{1'700'000'000, 500'000'000};
  fs::path home_, transcripts_;
  std::string saved_home_;
  ::mvd::testing::SavedVariable saved_claude_config_{"CLAUDE_CONFIG_DIR"};
};

// Works in total nanoseconds, about 1.7e18 here, which fits in 64 bits. A negative seconds value
// gives a time after now.
text::Instant before(text::Instant now, std::int64_t seconds, std::int64_t nanos = 0) {
  std::int64_t total = now.seconds * 1'000'000'000 + now.nanos - (seconds * 1'000'000'000 + nanos);
  std::int64_t s = total / 1'000'000'000, n = total % 1'000'000'000;
  // Integer division rounds towards zero, so a total of -1 gives s = 0 and n = -1; this turns it
  // into s = -1 and n = 999'999'999, as nanos must not be negative.
  if (n < 0) n += 1'000'000'000, --s;
  return {s, static_cast<std::uint32_t>(n)};
}

TEST_F(HealthTest, RatesByTheWholeSecondsOfTheAge) {
  struct Case {
    std::string id;
    std::int64_t seconds, nanos;
    SessionHealth health;
  };
  // The limit is 8 * 86'400 = 691'200 whole seconds, and that age itself is already Stale. An age
  // of 691'199.9 is cut to 691'199 and stays Valid, and so does a transcript written an hour in
  // the future.
  const std::vector<Case> cases = {
      {"eight-days", 691'200, 0, SessionHealth::Stale},
      {"just-past", 691'200, 1, SessionHealth::Stale},
      {"one-second-less", 691'199, 0, SessionHealth::Valid},
      {"almost", 691'199, 900'000'000, SessionHealth::Valid},
      {"fresh", 0, 0, SessionHealth::Valid},
      {"future", -3600, 0, SessionHealth::Valid},
      {"long-ago", 100'000'000, 0, SessionHealth::Stale},
  };
  for (const auto& c : cases) make(c.id + ".jsonl", before(now_, c.seconds, c.nanos));
  for (const auto& c : cases) EXPECT_EQ(session_health(kFolder, c.id, now_), c.health) << c.id;
}

TEST_F(HealthTest, ExpiredWhenTheTranscriptCannotBeNamedOrFound) {
  // This file and "sub/x.jsonl" below do exist, so Expired shows that ids with a colon or a slash
  // are refused whatever is on disk.
  make("a:b.jsonl", now_);
  make("gone.jsonl", now_);
  fs::remove(transcripts_ / "gone.jsonl");
  fs::create_directories(transcripts_ / "sub");
  make("sub/x.jsonl", now_);
  EXPECT_EQ(session_health(kFolder, "gone", now_), SessionHealth::Expired);
  EXPECT_EQ(session_health(kFolder, "a:b", now_), SessionHealth::Expired);
  EXPECT_EQ(session_health(kFolder, "sub/x", now_), SessionHealth::Expired);
  EXPECT_EQ(session_health(kFolder, "sub\\x", now_), SessionHealth::Expired);
  make("nul.jsonl", now_);
  // The length 7 keeps the zero byte inside the id. A transcript exists for the part before it,
  // and the id must not be taken for that shorter one.
  EXPECT_EQ(session_health(kFolder, std::string("nul\0zzz", 7), now_), SessionHealth::Expired);
  // No assistant folder for the working folder at all.
  make("fresh.jsonl", now_);
  // The name differs only in its last digit, and no folder exists for it; the next line shows that
  // the same id is Valid in the right folder.
  EXPECT_EQ(session_health("/work/Shop.API 3", "fresh", now_), SessionHealth::Expired);
  EXPECT_EQ(session_health(kFolder, "fresh", now_), SessionHealth::Valid);
  EXPECT_EQ(session_health("/work/Shop.API 2", "fresh", now_), SessionHealth::Valid);  // the same folder
}

TEST_F(HealthTest, TranscriptFolderFollowsTheFolderNameRule) {
  fs::create_directories(home_ / ".claude/projects/-home-dev-Entw-rfe-app");
  // The two-byte letter gives one dash, not two, so the rule replaces characters and not bytes.
  EXPECT_EQ(claude_project_dir("/home/dev/Entw\xC3\xBCrfe/app"), home_ / ".claude/projects/-home-dev-Entw-rfe-app");
  EXPECT_EQ(claude_project_dir(kFolder), transcripts_);
  // A working folder without an existing transcript folder gives an empty answer, not the path it
  // would have.
  EXPECT_FALSE(claude_project_dir("/home/dev/other"));
}

TEST_F(HealthTest, DiscoveryFilter) {
  const std::string tracked = "0f8e2a8c-1b2d-4c3e-9f00-aabbccddeeff";
  // The same id in capitals is still listed: tracked ids are compared exactly.
  const std::string upper = "0F8E2A8C-1B2D-4C3E-9F00-AABBCCDDEEFF";
  // No letter here is a hexadecimal digit except the e's, yet it is listed: 36 bytes with four
  // dashes are enough.
  const std::string letters = "zzzzzzzz-qqqq-wwww-eeee-rrrrrrrrrrrr";
  // Also 36 bytes long, so the fifth dash alone keeps it out.
  const std::string five_dashes = "zzzzzzz--qqqq-wwww-eeee-rrrrrrrrrrrr";
  const std::string utf8_36 = "\xC3\xA9zzzzzz-qqqq-wwww-eeee-rrrrrrrrrrrr";  // 36 bytes, 35 characters
  const std::string invalid_36 = "\xFFzzzzzzz-qqqq-wwww-eeee-rrrrrrrrrrrr";  // 36 bytes, not UTF-8
  const std::string dotted = "a.zzzzzz-qqqq-wwww-eeee-rrrrrrrrrrrr";         // stem with a dot
  // Has the right length and four dashes, which leaves the dash at the front as the only ground
  // for leaving it out.
  const std::string option_like = "-aaaaaaaabbbb-cccc-dddd-eeeeeeeeeeee";    // add_session refuses it
  struct Case {
    std::string name;
    bool folder;
    bool listed;
  };
  // The first letter is swapped for y, w, v or u to keep the names distinct at the same length.
  // The upper-case ".JSONL" has a 36-byte stem, so it is the extension's case that excludes it.
  const std::vector<Case> cases = {
      {tracked + ".jsonl", false, false},     {upper + ".jsonl", false, true},
      {"notes.jsonl", false, false},          {five_dashes + ".jsonl", false, false},
      {letters + ".jsonl", false, true},      {letters.substr(1) + "x.JSONL", false, false},
      {"y" + letters.substr(1) + ".json", false, false},
      {"w" + letters.substr(1) + ".jsonl", true, true},  // a folder passes too
      {utf8_36 + ".jsonl", false, true},
      {invalid_36 + ".jsonl", false, false},
      {dotted + ".jsonl", false, true},
      {".jsonl", false, false},
      {"v" + letters.substr(1), false, false},
      {"u" + letters.substr(1) + ".jsonl.bak", false, false},
      {option_like + ".jsonl", false, false},
  };
  std::int64_t t = 1'600'000'000;
  // Each entry is one second newer than the one before, which gives the result a single possible
  // order.
  for (const auto& c : cases) make(c.name, {t++, 0}, c.folder);

  auto found = list_untracked_transcripts(transcripts_, {tracked});
  std::vector<std::string> listed;
  for (const auto& s : found) listed.push_back(s.session_id + ".jsonl");
  std::vector<std::string> expected;
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
    if (it->listed) expected.push_back(it->name);  // made later, so listed earlier
  }
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(list_untracked_transcripts(home_ / "nowhere", {}).empty());
}

TEST_F(HealthTest, EqualTimesKeepTheListingOrder) {
  std::vector<std::string> ids;
  for (char c = 'a'; c <= 'h'; ++c) ids.push_back(std::string(8, c) + "-0000-0000-0000-000000000000");
  // Eight files share one time to the nanosecond; the ninth, below, is only 100 ns newer and must
  // still come first, so the comparison cannot stop at whole seconds or microseconds.
  for (const auto& id : ids) make(id + ".jsonl", {1'700'000'000, 123'456'700});
  make(std::string(8, 'n') + "-0000-0000-0000-000000000000.jsonl", {1'700'000'000, 123'456'800});

  std::vector<std::string> listing;
  DIR* dir = ::opendir(transcripts_.c_str());
  ASSERT_NE(dir, nullptr);
  while (auto* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // The size check skips "." and "..", and the six characters cut off are ".jsonl".
    if (name.size() > 6 && name[0] != 'n') listing.push_back(name.substr(0, name.size() - 6));
  }
  ::closedir(dir);

  auto found = list_untracked_transcripts(transcripts_, {});
  ASSERT_EQ(found.size(), 9u);
  EXPECT_EQ(found[0].session_id[0], 'n');
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < found.size(); ++i) rest.push_back(found[i].session_id);
  // Ties have to keep the order in which readdir gives the names, which need not be alphabetical;
  // the folder is not changed between the two listings.
  EXPECT_EQ(rest, listing);
}

TEST(DiscoveredSessionForm, WritesTheOffsetForm) {
  // The fractions cover three widths: 123'456'700 ns is written with nine digits, zero with no
  // fraction at all, and 250'000'000 ns as ".250". 86'400 seconds are one day, hence January 2.
  std::vector<DiscoveredSession> list = {{"s1", {1'700'000'000, 123'456'700}}, {"s2", {0, 0}}, {"s3", {86'400, 250'000'000}}};
  EXPECT_EQ(serialize_discovered_sessions(list, JsonForm::Command),
            R"([{"session_id":"s1","modified_at":"2023-11-14T22:13:20.123456700+00:00"},)"
            R"({"session_id":"s2","modified_at":"1970-01-01T00:00:00+00:00"},)"
            R"({"session_id":"s3","modified_at":"1970-01-02T00:00:00.250+00:00"}])");
  EXPECT_EQ(serialize_discovered_session(list[1], JsonForm::File),
            "{\n  \"session_id\": \"s2\",\n  \"modified_at\": \"1970-01-01T00:00:00+00:00\"\n}");
  EXPECT_EQ(serialize_discovered_sessions({}, JsonForm::Command), "[]");
}

}  // namespace
}  // namespace mvd::commands
