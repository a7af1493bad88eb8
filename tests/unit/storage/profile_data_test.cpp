#include "storage/profile_data.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "child_process.hpp"
#include "storage/found_entries.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace mvd::storage {
namespace {

using testing::mode_of;
using testing::slurp;
using testing::spit;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ProfileDataTest : public testing::TempHome {
 protected:
  std::filesystem::path data_path() const { return config() / "profiles" / kId / "data.json"; }

  static AppData sample() {
    AppData data = default_app_data();
    Project project;
    project.id = "11111111-2222-4333-8444-555555555555";
    project.name = "Caf\xc3\xa9";
    project.folder_path = "/srv/cafe";
    project.created_at = project.updated_at = text::Instant{1700000000, 0};
    data.projects.push_back(project);
    data.settings.lock_timeout_minutes = 0;
    return data;
  }
};

TEST_F(ProfileDataTest, MissingFileReadsAsTheDefaultDocumentAndWritesNothing) {
  auto data = load_plain_app_data(kId);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, default_app_data());
  EXPECT_FALSE(std::filesystem::exists(config()));
  // An id that names no folder has no file either.
  EXPECT_EQ(*load_plain_app_data("../elsewhere"), default_app_data());
}

TEST_F(ProfileDataTest, FirstSaveCreatesPrivateFoldersAndFile) {
  ASSERT_TRUE(save_app_data(sample(), std::nullopt, kId).ok());
  for (auto dir : {config(), config() / "profiles", config() / "profiles" / kId}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_EQ(mode_of(data_path()), 0600u);
  EXPECT_EQ(slurp(data_path()), *app_data_to_json_pretty(sample()));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(data_path())));
  auto back = load_plain_app_data(kId);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, sample());
}

TEST_F(ProfileDataTest, UnreadableFilesFailWithTheirKind) {
  struct Case { const char* what; std::string content; AppError::Kind kind; std::string text_start; };
  const Case cases[] = {
      {"invalid JSON", "{\"schema_version\": 1", AppError::Kind::Serialization, "EOF while parsing an object at line 1"},
      {"empty", "", AppError::Kind::Serialization, "EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", "{\"schema_version\": 1, \"projects\": [], \"x\": \"\xc3\x28\"}", AppError::Kind::Io,
       "stream did not contain valid UTF-8"},
      {"an envelope", slurp(testing::fixture("envelope_pin_2468.json")), AppError::Kind::Serialization,
       "missing field `schema_version`"},
  };
  for (const Case& c : cases) {
    spit(data_path(), c.content);
    auto data = load_plain_app_data(kId);
    ASSERT_FALSE(data.ok()) << c.what;
    EXPECT_EQ(data.error().kind, c.kind) << c.what;
    EXPECT_EQ(data.error().text.rfind(c.text_start, 0), 0u) << c.what << ": " << data.error().text;
  }
}

TEST_F(ProfileDataTest, AnIdThatIsNoPlainComponentIsNeverAPath) {
  for (const char* id : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
    auto saved = save_app_data(sample(), std::nullopt, id);
    ASSERT_FALSE(saved.ok()) << id;
    EXPECT_EQ(saved.error(), app_error_from_io(EINVAL)) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_FALSE(std::filesystem::exists(home() / ".config" / "escape"));
}

// A save whose rename fails leaves data.json unchanged and removes its temporary file; the next
// successful save replaces data.json.
TEST_F(ProfileDataTest, FailedRenameKeepsThePreviousFile) {
  if (!testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  ASSERT_TRUE(save_app_data(default_app_data(), std::nullopt, kId).ok());
  const std::string before = slurp(data_path());
  int status = testing::run_in_child([&] {
    if (!testing::deny_syscalls(testing::kRenameCalls, EACCES)) return 2;
    Status saved = save_app_data(sample(), std::nullopt, kId);
    return !saved.ok() && saved.error() == app_error_from_io(EACCES) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(data_path()), before);
  EXPECT_TRUE(testing::temporary_files(data_path()).empty());

  ASSERT_TRUE(save_app_data(sample(), std::nullopt, kId).ok());
  EXPECT_EQ(slurp(data_path()), *app_data_to_json_pretty(sample()));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(data_path())));
}

TEST_F(ProfileDataTest, SaveWithAKeyWritesTheEnvelope) {
  testing::CountingRandom random(0);
  auto key = new_profile_key("2468", random);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(save_app_data(sample(), *key, kId, random).ok());
  EXPECT_EQ(mode_of(data_path()), 0600u);
  EXPECT_EQ(slurp(data_path()).find("Caf"), std::string::npos);  // nothing in the clear
  auto file = read_encrypted_file(kId);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->lock_timeout_minutes, 0u);
  auto opened = decrypt_app_data(*file, "2468");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->data, sample());
}

// Writer processes that are killed, at the latest when the test ends.
class Writers {
 public:
  Writers() = default;
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  ~Writers() {
    for (pid_t pid : pids_) stop(pid);
  }
  // A process that saves the document over and over until it is killed.
  pid_t start(const AppData& document) {
    pid_t pid = fork();
    if (pid == 0) {
      for (;;) (void)save_app_data(document, std::nullopt, kId);
    }
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  void stop(pid_t pid) {
    auto it = std::find(pids_.begin(), pids_.end(), pid);
    if (it == pids_.end()) return;
    pids_.erase(it);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// Two processes save one profile at once, each killed at a random moment: data.json is always one
// writer's whole document (never empty, never a mix of the two), and what the killed writers
// leave behind are temporary files of their own, private, under the temporary stem. Every third
// round first waits until each writer has replaced the file in that round, so both writers get
// through however slow the disk is; the other rounds kill them wherever they are.
TEST_F(ProfileDataTest, TwoWritersKilledAtRandomLeaveOneWholeDocument) {
  AppData small = sample();
  AppData large = sample();
  large.projects[0].notes = std::string(256 * 1024, 'n');
  const std::string small_text = *app_data_to_json_pretty(small);
  const std::string large_text = *app_data_to_json_pretty(large);
  ASSERT_TRUE(save_app_data(small, std::nullopt, kId).ok());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  std::set<std::string> seen;
  int reads = 0;
  // The file as it is now, which must be one writer's whole document; none after a failure.
  auto whole = [&]() -> std::optional<testing::FileVersion> {
    ++reads;
    std::optional<testing::FileVersion> now = testing::read_version(data_path());
    if (!now || (now->content != small_text && now->content != large_text)) {
      ADD_FAILURE() << "read " << reads << ": " << (now ? std::to_string(now->content.size()) + " bytes, neither document"
                                                       : std::string("no file"));
      return std::nullopt;
    }
    seen.insert(now->content);
    return now;
  };
  for (int round = 0; round < 30; ++round) {
    const std::optional<testing::FileVersion> before = whole();
    if (!before) return;
    Writers writers;
    std::vector<pid_t> order = {writers.start(small), writers.start(large)};
    ASSERT_GT(order[0], 0);
    ASSERT_GT(order[1], 0);
    if (round % 3 == 0) {
      // A file other than the one the round began with was put in place by this round's writers,
      // and its content says which one.
      std::set<std::string> replaced_by;
      const auto limit = std::chrono::steady_clock::now() + testing::kDiskWaitLimit;
      while (replaced_by.size() < 2) {
        const std::optional<testing::FileVersion> now = whole();
        if (!now) return;
        if (now->inode != before->inode) replaced_by.insert(now->content);
        ASSERT_LT(std::chrono::steady_clock::now(), limit)
            << "round " << round << ": " << replaced_by.size() << " of the two writers replaced the file";
      }
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (pid_t pid : order) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(rng));
      do {
        if (!whole()) return;
      } while (std::chrono::steady_clock::now() < until);
      writers.stop(pid);
    }
    if (!whole()) return;
    auto loaded = load_plain_app_data(kId);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_TRUE(*loaded == small || *loaded == large);
  }
  EXPECT_EQ(seen.size(), 2u) << "both writers got to replace the file";
  EXPECT_EQ(mode_of(data_path()), 0600u);
  for (const std::string& name : testing::temporary_files(data_path())) {
    ASSERT_EQ(name.size(), std::string("data.json.tmp-").size() + 6) << name;
    EXPECT_EQ(name.rfind("data.json.tmp-", 0), 0u) << name;
    EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        << name;
    EXPECT_EQ(mode_of(data_path().parent_path() / name), 0600u) << name;
  }
}

}  // namespace
}  // namespace mvd::storage
