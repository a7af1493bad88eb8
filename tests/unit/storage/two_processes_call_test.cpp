// Two processes on one configuration folder: two morvathdeck-call runs at once (a start without the
// single-instance guard, the call harness beside the window), and another process of the user
// that swaps a folder for a link to an outside folder while the program works in it. Whatever the
// order in which their steps meet, every answer of success is what the next start lists, nothing
// answered ok is lost, and nothing outside the configuration folder is written or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// One run's calls, sent all at once so that they meet the other run's wherever they may, and
// their answers.
std::vector<Reply> answers_of(Harness& h, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) h.send(line);
  std::vector<Reply> replies;
  std::string line;
  while (replies.size() < lines.size() && h.read_line(line)) {
    Reply reply;
    reply.ok = line.starts_with("ok ");
    reply.json = line.substr(line.find(' ') + 1);
    reply.line = line;
    replies.push_back(reply);
  }
  return replies;
}

class TwoProcesses : public CallTemplate {
 public:
  // One member ("name", "id") of every profile the registry lists, by a new start.
  std::set<std::string> listed(const char* member) {
    Harness h(env_);
    const Reply list = h.call("list_profiles", "{}");
    EXPECT_TRUE(list.ok) << list.line;
    std::set<std::string> values;
    const json::Value profiles = parse_json(list.json);
    for (const json::Value& entry : profiles.as_array()) values.insert(member_text(entry, member));
    EXPECT_EQ(h.finish(), 0);
    return values;
  }
  std::set<std::string> listed_names() { return listed("name"); }

  // The ids the registry lists, and the profile folders there are: the same, so that no folder
  // is left that no entry lists.
  void every_folder_is_listed() { EXPECT_EQ(names_in(config() / "profiles"), listed("id")); }

  // Two runs at once, each sent its lines: their answers, once both have ended.
  std::pair<std::vector<Reply>, std::vector<Reply>> side_by_side(const std::vector<std::string>& first,
                                                                 const std::vector<std::string>& second) {
    Harness a(env_);
    Harness b(env_);
    std::vector<Reply> from_b;
    std::thread other([&] { from_b = answers_of(b, second); });
    std::vector<Reply> from_a = answers_of(a, first);
    other.join();
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
    return {std::move(from_a), std::move(from_b)};
  }

  static std::string create_line(const std::string& name) { return "create_profile {\"name\":" + js(name) + "}"; }
};

// Creates beside creates: every profile answered ok is listed, with its folder; one that was not is
// neither listed nor left behind.
TEST_F(TwoProcesses, CreatesBesideCreatesLoseNone) {
  constexpr int kEach = 30;
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (int i = 0; i < kEach; ++i) {
    first.push_back(create_line("First " + std::to_string(i)));
    second.push_back(create_line("Second " + std::to_string(i)));
  }
  const auto [from_a, from_b] = side_by_side(first, second);
  ASSERT_EQ(from_a.size(), first.size());
  ASSERT_EQ(from_b.size(), second.size());

  const std::set<std::string> listed = listed_names();
  int made = 0;
  for (int i = 0; i < kEach; ++i) {
    for (const auto& [name, reply] : {std::pair{"First " + std::to_string(i), from_a[static_cast<std::size_t>(i)]},
                                      std::pair{"Second " + std::to_string(i), from_b[static_cast<std::size_t>(i)]}}) {
      SCOPED_TRACE(name + ": " + reply.line);
      EXPECT_EQ(listed.count(name), reply.ok ? 1u : 0u);
      made += reply.ok ? 1 : 0;
    }
  }
  EXPECT_GT(made, 0);
  every_folder_is_listed();
}

// Creates beside deletions and unlocks: every creation answered ok is listed, every deletion
// answered ok is not, and no deleted profile comes back.
TEST_F(TwoProcesses, CreatesBesideDeletionsAndUnlocksLoseNone) {
  constexpr int kEach = 20;
  std::vector<std::string> doomed;
  {
    Harness h(env_);
    made_profile(h, "Keeper", nullptr);
    for (int i = 0; i < kEach; ++i) doomed.push_back(made_profile(h, "Doomed " + std::to_string(i), nullptr));
    ASSERT_EQ(h.finish(), 0);
  }
  const std::string keeper_id = [&] {
    Harness h(env_);
    const json::Value profiles = parse_json(h.call("list_profiles", "{}").json);
    for (const json::Value& entry : profiles.as_array()) {
      if (member_text(entry, "name") == "Keeper") return member_text(entry, "id");
    }
    return std::string();
  }();
  ASSERT_FALSE(keeper_id.empty());

  std::vector<std::string> creating;
  std::vector<std::string> deleting;
  for (int i = 0; i < kEach; ++i) {
    creating.push_back(create_line("New " + std::to_string(i)));
    deleting.push_back("delete_profile " + id_pin("id", doomed[static_cast<std::size_t>(i)], nullptr));
    deleting.push_back("unlock_profile " + id_pin("profileId", keeper_id, nullptr));
  }
  const auto [from_a, from_b] = side_by_side(creating, deleting);
  ASSERT_EQ(from_a.size(), creating.size());
  ASSERT_EQ(from_b.size(), deleting.size());

  const std::set<std::string> listed = listed_names();
  EXPECT_EQ(listed.count("Keeper"), 1u);
  for (int i = 0; i < kEach; ++i) {
    const Reply& created = from_a[static_cast<std::size_t>(i)];
    const Reply& deleted = from_b[2 * static_cast<std::size_t>(i)];
    EXPECT_EQ(listed.count("New " + std::to_string(i)), created.ok ? 1u : 0u) << created.line;
    EXPECT_EQ(listed.count("Doomed " + std::to_string(i)), deleted.ok ? 0u : 1u) << deleted.line;
  }
  every_folder_is_listed();
}

// Exchanges each folder with a link to `outside` beside it (renameat2 with RENAME_EXCHANGE, so the
// name always holds one or the other) over and over until told to stop, then puts each folder back
// under its name: another process of the user at work in the configuration folder. Counts the
// exchanges made at each place (read once stopped).
class Swapper {
 public:
  Swapper(std::vector<fs::path> places, const fs::path& outside)
      : places_(std::move(places)), swaps_(places_.size(), 0) {
    // A place whose folder is not there yet gets none: its link comes with the folder it moves with.
    std::error_code ec;
    for (const fs::path& place : places_) fs::create_directory_symlink(outside, link_of(place), ec);
    thread_ = std::thread([this] { run(); });
  }
  ~Swapper() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int swaps() const { return std::accumulate(swaps_.begin(), swaps_.end(), 0); }
  int swaps_at(std::size_t place) const { return swaps_[place]; }

 private:
  static fs::path link_of(const fs::path& place) {
    fs::path link = place;
    link += ".link";
    return link;
  }
  // Exchanges the folder and its link; false when either is gone.
  static bool exchange(const fs::path& place) {
    return ::renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, link_of(place).c_str(), RENAME_EXCHANGE) == 0;
  }
  void run() {
    std::vector<bool> swapped(places_.size(), false);
    while (!stop_) {
      for (std::size_t i = 0; i < places_.size(); ++i) {
        if (!exchange(places_[i])) continue;
        swapped[i] = !swapped[i];
        ++swaps_[i];
      }
    }
    for (std::size_t i = 0; i < places_.size(); ++i) {
      if (swapped[i]) exchange(places_[i]);
    }
  }

  std::vector<fs::path> places_;
  std::atomic<bool> stop_{false};
  std::vector<int> swaps_;  // the swapper's own until it has stopped
  std::thread thread_;
};

// Every entry under a folder, by name, with a file's bytes.
std::set<std::string> contents_of(const fs::path& top) {
  std::set<std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    seen.insert(entry.path().lexically_relative(top).string() + "=" + read_file_text(entry.path()));
  }
  return seen;
}

// A deletion walks the profile's folder while a sub-folder of it is swapped for a link to an
// outside folder: the link is removed as a link, and every outside file stays. The deletion sets
// the folder aside before it walks it, so an exchange made there is one made inside the deletion;
// rounds run until forty have had one (a link swapped in between a look and an open is met in
// about one round of four).
TEST_F(TwoProcesses, ADeletionNeverFollowsALinkSwappedIn) {
  constexpr int kRaced = 40;
  constexpr int kMostRounds = 400;
  const fs::path outside = home_.home() / "outside";
  fs::create_directories(outside);
  for (int i = 0; i < 500; ++i) std::ofstream(outside / ("f" + std::to_string(i))) << "outside " << i;
  const std::set<std::string> before = contents_of(outside);
  {
    Harness h(env_);
    made_profile(h, "Keeper", nullptr);
    ASSERT_EQ(h.finish(), 0);
  }
  int raced = 0;
  int round = 0;
  for (; round < kMostRounds && raced < kRaced; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string doomed;
    {
      Harness h(env_);
      doomed = made_profile(h, "Doomed " + std::to_string(round), nullptr);
      ASSERT_EQ(h.finish(), 0);
    }
    // Sub-folders of the profile's folder, with files the deletion has to walk through, swapped
    // where the folder is and where the deletion sets it aside.
    const std::vector<std::string> subs = {"attachments", "more"};
    for (const std::string& sub : subs) {
      fs::create_directories(dir(doomed) / sub);
      for (int i = 0; i < 200; ++i) std::ofstream(dir(doomed) / sub / ("a" + std::to_string(i))) << i;
    }
    std::vector<fs::path> places;
    for (const fs::path& folder : {dir(doomed), config() / "deleted-profiles" / doomed}) {
      for (const std::string& sub : subs) places.push_back(folder / sub);
    }
    Swapper swapper(places, outside);
    Harness h(env_);
    const Reply deleted = h.call("delete_profile", id_pin("id", doomed, nullptr));
    swapper.stop();
    EXPECT_EQ(h.finish(), 0);
    EXPECT_TRUE(deleted.ok) << deleted.line;
    ASSERT_EQ(contents_of(outside), before);
    int inside = 0;
    for (std::size_t i = subs.size(); i < places.size(); ++i) inside += swapper.swaps_at(i);
    if (inside > 0) ++raced;
  }
  EXPECT_EQ(raced, kRaced) << "an exchange landed inside the deletion in " << raced << " of " << round << " rounds";
}

// Saves while the profile's folder is swapped for a link to an outside folder: no file of the
// program is ever written there, and what a save answered ok is what the profile holds.
TEST_F(TwoProcesses, ASaveNeverWritesThroughALinkSwappedIn) {
  const fs::path outside = home_.home() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "mine.txt") << "the user's own";
  const std::set<std::string> before = contents_of(outside);
  std::string id;
  {
    Harness h(env_);
    id = made_profile(h, "Alpha", nullptr);
    fill(h, id, nullptr, "A1", "notes 0");
    ASSERT_EQ(h.finish(), 0);
  }
  std::string last_saved;
  {
    Harness h(env_);
    ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", id, nullptr)).ok);
    const json::Value projects = parse_json(h.call("list_projects", "{}").json);
    const std::string project = member_text(projects.as_array().front(), "id");
    Swapper swapper({dir(id)}, outside);
    for (int i = 1; i <= 200; ++i) {
      const std::string notes = "notes " + std::to_string(i);
      const Reply saved = h.call("update_project_notes", "{\"id\":" + js(project) + ",\"notes\":" + js(notes) + "}");
      if (saved.ok) last_saved = notes;
    }
    swapper.stop();
    EXPECT_GT(swapper.swaps(), 0);
    ASSERT_TRUE(h.call("lock_app").ok);
    EXPECT_EQ(h.finish(), 0);
  }
  EXPECT_EQ(contents_of(outside), before);
  ASSERT_FALSE(last_saved.empty());
  Harness h(env_);
  ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", id, nullptr)).ok);
  const json::Value projects = parse_json(h.call("list_projects", "{}").json);
  EXPECT_EQ(member_text(projects.as_array().front(), "notes"), last_saved);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace mvd::testing
