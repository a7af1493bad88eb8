// The order of discover_sessions' answer is that of the modified_at texts, newest (greatest) first
// with equal texts in listing order, also for times whose texts do not sort like the instants
// (years past 9999 written with "+", years before 0000 with "-"); the command's answer is the
// records' command form of that list.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/health.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "storage/state.hpp"
#include "support/saved_variable.hpp"
#include "text/time.hpp"

namespace mvd::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "/work/order";

class DiscoveryOrder : public ::testing::Test {
 protected:
  // In `base`, a HOME with the assistant's folder for kFolder.
  void make_home(const fs::path& base) {
    std::string tmpl = (base / "mvd-order-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
    transcripts_ = *transcript_folder(kFolder);
    fs::create_directories(transcripts_);
  }
  void TearDown() override {
    saved_home_.restore();
    saved_claude_config_.restore();
    if (!home_.empty()) fs::remove_all(home_);
  }

  // Answers false when the file system does not keep that time.
  bool make(const std::string& id, text::Instant written) {
    const fs::path p = transcripts_ / (id + ".jsonl");
    std::ofstream(p) << "{}\n";
    struct timespec times[2] = {{written.seconds, static_cast<long>(written.nanos)},
                                {written.seconds, static_cast<long>(written.nanos)}};
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && st.st_mtim.tv_sec == written.seconds;
  }

  // The listing order of the transcripts, as readdir gives it.
  std::vector<std::string> listing() const {
    std::vector<std::string> ids;
    DIR* dir = ::opendir(transcripts_.c_str());
    while (auto* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() == 42) ids.push_back(name.substr(0, 36));
    }
    ::closedir(dir);
    return ids;
  }

  fs::path home_, transcripts_;
  ::mvd::testing::SavedVariable saved_home_{"HOME"};
  ::mvd::testing::SavedVariable saved_claude_config_{"CLAUDE_CONFIG_DIR"};
};

std::string id_of(int i) {
  std::string id = std::to_string(10000000 + i) + "-0000-4000-8000-000000000000";
  return id;
}

// The expected answer: a stable sort of the listing by the texts, greatest first.
std::vector<std::string> by_text(const std::vector<std::string>& listing,
                                 const std::vector<std::pair<std::string, text::Instant>>& made) {
  std::vector<std::pair<std::string, std::string>> rows;  // id, text
  for (const std::string& id : listing) {
    auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == id; });
    rows.emplace_back(id, text::format_rfc3339_offset(it->second));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.first);
  return ids;
}

TEST_F(DiscoveryOrder, TimesBeyondTheFourDigitYearsSortAsTheirTexts) {
  // tmpfs keeps any time; a file system that does not cannot hold such a transcript at all.
  make_home("/dev/shm");
  const std::vector<std::pair<std::string, text::Instant>> made = {
      {id_of(0), {1'700'000'000, 5}},          {id_of(1), {253'402'300'800, 0}},   // +10000-01-01
      {id_of(2), {-62'167'219'201, 0}},        {id_of(3), {-62'198'755'200, 0}},   // -0001, -0002
      {id_of(4), {1'000'000'000'000, 0}},      {id_of(5), {1'700'000'000, 5}},     // +33658, a tie
      {id_of(6), {253'402'300'799, 999'999'999}}, {id_of(7), {-62'167'219'200, 0}},  // 9999, 0000
  };
  for (const auto& [id, t] : made) {
    if (!make(id, t)) GTEST_SKIP() << "this file system does not keep such times";
  }
  std::vector<std::string> found;
  for (const auto& s : list_untracked_transcripts(transcripts_, {})) found.push_back(s.session_id);
  EXPECT_EQ(found, by_text(listing(), made));
}

TEST_F(DiscoveryOrder, TheAnswerIsTheListsCommandForm) {
  make_home(fs::temp_directory_path());
  std::vector<std::pair<std::string, text::Instant>> made;
  for (int i = 0; i < 300; ++i) made.emplace_back(id_of(i), text::Instant{1'700'000'000 + (i * 7919) % 50, static_cast<std::uint32_t>(i % 3) * 100});
  for (const auto& [id, t] : made) ASSERT_TRUE(make(id, t));
  // An odd name that needs escapes in the answer.
  const std::string odd = "\"quoted\"-\n-ab-cd-efghijklmnopqrstuvw";
  ASSERT_EQ(odd.size(), 36u);
  ASSERT_TRUE(make(odd, {1'700'000'100, 0}));

  AppState state;
  {
    auto guard = state.lock();
    Project p;
    p.id = "p1";
    p.folder_path = kFolder;
    Session tracked;
    tracked.session_id = id_of(7);
    p.sessions.push_back(tracked);
    guard->data.projects.push_back(p);
  }
  Context context{state, platform::system_clock(), platform::system_random(), platform::process_environment()};
  auto listed = discover_sessions(context, "p1");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 300u);
  EXPECT_EQ(listed->front().session_id, odd);
  auto answer = invoke_dispatcher(context, "discover_sessions", *json::parse_value(R"({"projectId":"p1"})"));
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->json, serialize_discovered_sessions(*listed, JsonForm::Command));
}

}  // namespace
}  // namespace mvd::commands
