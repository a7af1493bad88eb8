// Places of the configuration folder that the program finds rather than makes, holding what it
// never puts there (a link to a folder outside, a file where a folder belongs, another user's
// file), met by a start of morvathdeck-call and the commands that work there. What stands there is
// left as it is, and nothing outside the configuration folder is renamed, written or removed.
// Registry flags that contradict the data files are mended by the start. (A link the user puts at a
// profile's own place is followed: moved_places_call_test.)
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "json/value.hpp"
#include "records/registry.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";

// A path's entry as lstat sees it: its kind and, for a link, where it points; for a file, its
// bytes.
std::string entry_of(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  switch (status.type()) {
    case fs::file_type::not_found: return "nothing";
    case fs::file_type::symlink: return "link to " + fs::read_symlink(path).string();
    case fs::file_type::directory: return "folder";
    case fs::file_type::regular: return "file " + read_file_text(path);
    default: return "other";
  }
}

// Every entry under a folder, as entry_of tells it, never following a link.
std::map<std::string, std::string> everything_under(const fs::path& top) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    seen[it->path().lexically_relative(top).string()] = entry_of(it->path());
  }
  return seen;
}

class FoundPlaces : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    std::tie(alpha_, bravo_) = keep_alpha_and_bravo(kPin);
  }

  // Where the things outside the configuration folder lie that links in it point at.
  fs::path outside() const { return home_.home() / "outside"; }
  fs::path deleted() const { return config() / "deleted-profiles"; }

  void set_flag(const std::string& id, bool has_pin) {
    Result<ProfilesRegistry> read = deserialize_profiles_registry(read_file_text(registry()));
    ASSERT_TRUE(read.ok());
    for (ProfileMeta& meta : read->profiles) {
      if (meta.id == id) meta.has_pin = has_pin;
    }
    std::ofstream(registry(), std::ios::binary | std::ios::trunc) << *profiles_registry_to_json_pretty(*read);
  }

  std::string project_args(const std::string& name) const {
    fs::create_directories(work() / name);
    return "{\"name\":" + js(name) + ",\"folderPath\":" + js((work() / name).string()) + ",\"description\":\"\"}";
  }

  std::string alpha_;
  std::string bravo_;
};

// One call of a case and what it answers: the exact line, or "ok" for any success.
struct Step {
  std::string command;
  std::function<std::string(FoundPlaces&)> args;
  std::string answer;
};

struct Case {
  std::string name;
  std::function<void(FoundPlaces&)> lay_out;
  std::function<std::vector<fs::path>(FoundPlaces&)> found;  // what must stay as it was laid out
  std::vector<Step> steps;
  // Checks after the run.
  std::function<void(FoundPlaces&)> after = nullptr;
};

std::string listed_names(Harness& h) {
  const Reply reply = h.call("list_profiles", "{}");
  if (!reply.ok) return reply.line;
  std::vector<std::string> names;
  const json::Value list = parse_json(reply.json);
  for (const json::Value& entry : list.as_array())
    names.push_back(member_text(entry, "name") + (entry.find("has_pin")->as_bool() ? " (PIN)" : ""));
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Lays the case out from the template, runs its steps in one run, then a start after it: what it
// found stays as it was laid out, and nothing outside the configuration folder changes.
void run_case(FoundPlaces& t, const Case& c) {
  SCOPED_TRACE(c.name);
  t.reset();
  fs::remove_all(t.outside());
  fs::remove_all(t.work() / "New");
  c.lay_out(t);
  const std::map<std::string, std::string> outside_before = everything_under(t.outside());
  std::map<fs::path, std::string> found_before;
  for (const fs::path& path : c.found(t)) found_before[path] = entry_of(path);
  {
    Harness h(t.env_);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.command);
      const Reply reply = h.call(step.command, step.args(t));
      if (step.answer == "ok") {
        EXPECT_TRUE(reply.ok) << reply.line;
      } else {
        EXPECT_EQ(reply.line, step.answer);
      }
    }
    EXPECT_EQ(h.finish(), 0);
  }
  // A start after the run leaves them too.
  {
    Harness h(t.env_);
    EXPECT_TRUE(h.call("list_profiles", "{}").ok);
    EXPECT_EQ(h.finish(), 0);
  }
  EXPECT_EQ(everything_under(t.outside()), outside_before);
  for (const auto& [path, was] : found_before) EXPECT_EQ(entry_of(path), was) << path;
  if (c.after) c.after(t);
}

TEST_F(FoundPlaces, WhatTheProgramDidNotPutThereStaysAndNothingOutsideIsTouched) {
  const auto unlock_alpha = [](FoundPlaces& t) { return id_pin("profileId", t.alpha_, nullptr); };
  const auto unlock_bravo = [](FoundPlaces& t) { return id_pin("profileId", t.bravo_, kPin); };
  const auto delete_alpha = [](FoundPlaces& t) { return id_pin("id", t.alpha_, nullptr); };
  const auto none = [](FoundPlaces&) { return std::string("{}"); };
  const auto new_project = [](FoundPlaces& t) { return t.project_args("New"); };
  const std::string empty_list = "ok []";
  const std::string not_a_folder = "err \"IO error: Not a directory (os error 20)\"";

  std::vector<Case> cases = {
      {"a link at deleted-profiles/<id> to a folder outside, and no profile folder",
       [](FoundPlaces& t) {
         fs::create_directories(t.deleted());
         fs::rename(t.dir(t.alpha_), t.outside());
         fs::create_directory_symlink(t.outside(), t.deleted() / t.alpha_);
       },
       [](FoundPlaces& t) { return std::vector<fs::path>{t.deleted() / t.alpha_}; },
       {{"list_profiles", none, "ok"},
        {"unlock_profile", unlock_alpha, "ok"},
        {"list_projects", none, empty_list},
        {"create_project", new_project, "ok"}},
       [](FoundPlaces& t) {
         EXPECT_EQ(entry_of(t.dir(t.alpha_)), "folder");
         EXPECT_NE(read_file_text(t.dir(t.alpha_) / "data.json").find("\"New\""), std::string::npos);
       }},
      {"a plain file at deleted-profiles/<id>, and no profile folder",
       [](FoundPlaces& t) {
         fs::create_directories(t.deleted());
         fs::remove_all(t.dir(t.alpha_));
         std::ofstream(t.deleted() / t.alpha_) << "not a folder";
       },
       [](FoundPlaces& t) { return std::vector<fs::path>{t.deleted() / t.alpha_}; },
       {{"unlock_profile", unlock_alpha, "ok"},
        {"list_projects", none, empty_list},
        {"create_project", new_project, "ok"},
        {"lock_app", none, "ok"},
        {"unlock_profile", unlock_alpha, "ok"}},
       [](FoundPlaces& t) { EXPECT_EQ(entry_of(t.dir(t.alpha_)), "folder"); }},
      {"deleted-profiles a link to a folder outside",
       [](FoundPlaces& t) {
         fs::create_directories(t.outside());
         fs::create_directory_symlink(t.outside(), t.deleted());
       },
       [](FoundPlaces& t) { return std::vector<fs::path>{t.deleted()}; },
       {{"delete_profile", delete_alpha, not_a_folder},
        {"unlock_profile", unlock_alpha, "ok"},
        {"list_projects", none, "ok"}},
       [](FoundPlaces& t) { EXPECT_EQ(entry_of(t.dir(t.alpha_)), "folder"); }},
      {"leftover temporaries that are links to a file outside",
       [](FoundPlaces& t) {
         fs::create_directories(t.outside());
         std::ofstream(t.outside() / "secret") << "outside";
         fs::create_symlink(t.outside() / "secret", t.dir(t.alpha_) / "data.json.tmp");
         fs::create_symlink(t.outside() / "secret", t.dir(t.alpha_) / "data.json.tmp-Ab12Cd");
       },
       [](FoundPlaces& t) {
         return std::vector<fs::path>{t.dir(t.alpha_) / "data.json.tmp", t.dir(t.alpha_) / "data.json.tmp-Ab12Cd"};
       },
       {{"unlock_profile", unlock_alpha, "ok"}, {"create_project", new_project, "ok"}}},
      {"a link with a backup's name among more backups than are kept",
       [](FoundPlaces& t) {
         fs::create_directories(t.outside());
         std::ofstream(t.outside() / "plain") << read_file_text(t.dir(t.alpha_) / "data.json");
         fs::create_symlink(t.outside() / "plain", t.dir(t.alpha_) / "data.backup.2000-01-01.json");
         for (int day = 1; day <= 11; ++day) {
           const std::string date = "2001-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
           fs::copy_file(t.dir(t.alpha_) / "data.json", t.dir(t.alpha_) / ("data.backup." + date + ".json"));
         }
       },
       [](FoundPlaces& t) { return std::vector<fs::path>{t.dir(t.alpha_) / "data.backup.2000-01-01.json"}; },
       {{"unlock_profile", unlock_alpha, "ok"},
        {"set_pin", [](FoundPlaces&) { return std::string(R"({"newPin":"2468"})"); }, "ok null"}}},
      {"registry flags that contradict the data files",
       [](FoundPlaces& t) {
         t.set_flag(t.alpha_, true);
         t.set_flag(t.bravo_, false);
       },
       [](FoundPlaces&) { return std::vector<fs::path>{}; },
       {{"unlock_profile", unlock_alpha, "ok"}, {"unlock_profile", unlock_bravo, "ok"}},
       [](FoundPlaces& t) {
         Harness again(t.env_);
         EXPECT_EQ(listed_names(again), "Alpha, Bravo (PIN)");
         EXPECT_EQ(again.finish(), 0);
       }},
  };
  for (const Case& c : cases) run_case(*this, c);
}

// A leftover temporary of another user in a profile's folder stays where it is.
TEST_F(FoundPlaces, AnotherUsersLeftoverTemporaryStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  const auto unlock_alpha = [](FoundPlaces& t) { return id_pin("profileId", t.alpha_, nullptr); };
  const auto new_project = [](FoundPlaces& t) { return t.project_args("New"); };
  run_case(*this, {"a leftover temporary of another user",
                   [](FoundPlaces& t) {
                     const fs::path other = t.dir(t.alpha_) / "data.json.tmp-Zz9Yy8";
                     std::ofstream(other) << "someone else's";
                     ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
                   },
                   [](FoundPlaces& t) { return std::vector<fs::path>{t.dir(t.alpha_) / "data.json.tmp-Zz9Yy8"}; },
                   {{"unlock_profile", unlock_alpha, "ok"}, {"create_project", new_project, "ok"}}});
}

}  // namespace
}  // namespace mvd::testing
