#include "storage/bounded_read.hpp"
#include "storage/found_entries.hpp"
#include "storage/private_files.hpp"
#include "storage/replacing_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace mvd::storage {
namespace {

using testing::mode_of;
using testing::slurp;
using testing::spit;

using StoredFilesTest = testing::TempHome;

TEST_F(StoredFilesTest, TemporaryFileLiesBesideTheTarget) {
  EXPECT_EQ(temporary_path("/c/profiles.json"), "/c/profiles.json.tmp");
  EXPECT_EQ(temporary_path("/c/profiles/x/data.json"), "/c/profiles/x/data.json.tmp");
}

TEST_F(StoredFilesTest, FoldersAreCreatedPrivateAndExistingOnesKept) {
  const auto existing = home() / "open";
  std::filesystem::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  const auto deep = existing / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep).ok());
  EXPECT_EQ(mode_of(existing), 0755u);
  for (auto dir : {existing / "a", existing / "a" / "b", deep}) EXPECT_EQ(mode_of(dir), 0700u) << dir;
  EXPECT_TRUE(create_private_dirs(deep).ok());  // already there

  spit(home() / "file", "x");
  auto blocked = create_private_dirs(home() / "file" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind, AppError::Kind::Io);
}

TEST_F(StoredFilesTest, ReplacingWriteLeavesOnlyAPrivateTarget) {
  const auto target = home() / "data.json";
  spit(target, "old");
  ::chmod(target.c_str(), 0644);
  spit(temporary_path(target), "stale temporary text that is longer");
  ::chmod(temporary_path(target).c_str(), 0666);

  ASSERT_TRUE(write_replacing(target, "new").ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temporary_path(target)));
}

TEST_F(StoredFilesTest, TemporaryNames) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {"data.json.tmp-k3Xq9Z", true},
      {"profiles.json.tmp-000000", true},
      {"data.backup.2026-03-07.json.tmp-AbCdEf", true},
      {"data.json.tmp", true},  // the fixed name of earlier versions
      {"data.backup.2026-03-07.json.tmp", true},
      {"data.json", false},
      {".json.tmp", false},
      {".tmp-abcdef", false},
      {"data.json.tmp-abcde", false},
      {"data.json.tmp-abcdefg", false},
      {"data.json.tmp-abc.ef", false},
      {"notes.tmp", false},
      {"data.backup.2026-03-07.json", false},
      // A user's own files that only look like temporaries.
      {"notes.json.tmp", false},
      {"my.tmp-abcdef", false},
      {"todo.tmp-Zz9Zz9", false},
      {"notes.json.tmp-abcdef", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
}

// What killed writers left goes; a temporary that a running writer holds (here: locked by another
// process) stays, and so do files of other names and a link under a temporary's name.
TEST_F(StoredFilesTest, StaleTemporariesGoAndHeldOnesStay) {
  const auto dir = home();
  for (const char* name : {"data.json.tmp-aaaaaa", "data.json.tmp", "profiles.json.tmp-bbbbbb", "data.json",
                           "data.backup.2026-01-01.json.tmp-cccccc", "notes.txt", "notes.json.tmp", "my.tmp-abcdef"})
    spit(dir / name, "text");
  std::filesystem::create_symlink(dir / "notes.txt", dir / "data.json.tmp-dddddd");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open((dir / "data.backup.2026-01-01.json.tmp-cccccc").c_str(), O_RDWR);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  remove_stale_temporaries(dir);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"data.json", "data.backup.2026-01-01.json.tmp-cccccc", "notes.txt",
                                         "notes.json.tmp", "my.tmp-abcdef", "data.json.tmp-dddddd"}));

  // Once its writer is gone, the held one is stale too.
  (void)!::write(release[1], "x", 1);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  remove_stale_temporaries(dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "data.backup.2026-01-01.json.tmp-cccccc"));
  EXPECT_EQ(slurp(dir / "notes.txt"), "text");
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(StoredFilesTest, PrivateFileIsCreatedWith0600EvenOverAnOpenOne) {
  const auto path = home() / "backup.json";
  ASSERT_TRUE(write_private_file(path, "one").ok());
  EXPECT_EQ(mode_of(path), 0600u);
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_private_file(path, "two").ok());
  EXPECT_EQ(slurp(path), "two");
  EXPECT_EQ(mode_of(path), 0600u);
}

// The program's own files refuse a link at their path; a chosen destination writes through it.
TEST_F(StoredFilesTest, ALinkAtThePathIsRefusedOrFollowed) {
  struct Case { Links links; bool target_exists; };
  const Case cases[] = {{Links::Refuse, true}, {Links::Follow, true}, {Links::Follow, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const auto target = home() / ("target" + std::to_string(n) + ".json");
    const auto link = home() / ("link" + std::to_string(n++) + ".json");
    if (c.target_exists) spit(target, "old");
    std::filesystem::create_symlink(target, link);
    Status written = write_private_file(link, "new", c.links);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    if (c.links == Links::Refuse) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), app_error_from_io(ELOOP));
      EXPECT_EQ(slurp(target), "old");
    } else {
      ASSERT_TRUE(written.ok()) << written.error().text;
      EXPECT_EQ(slurp(target), "new");
      EXPECT_EQ(mode_of(target), 0600u);
    }
  }
}

// A FIFO would block the open and a device never end: only regular files (directly or through a
// link) are read or written by name, anything else fails at once and is left as it is.
TEST_F(StoredFilesTest, OnlyRegularFilesAreReadOrWritten) {
  const AppError refused = app_error_from_io_message("not a regular file");
  const auto fifo = home() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = home() / "zero.json";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto null = home() / "null.json";
  std::filesystem::create_symlink("/dev/null", null);
  for (const auto& path : {fifo, zero, null}) {
    SCOPED_TRACE(path.filename().string());
    auto read = read_file(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), refused);
    Status written = write_private_file(path, "x", Links::Follow);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refused);
  }
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(read_file(home()).error(), app_error_from_io(EISDIR));

  const auto regular = home() / "regular.json";
  spit(regular, "text");
  const auto link = home() / "link.json";
  std::filesystem::create_symlink(regular, link);
  EXPECT_EQ(*read_file(link), "text");
}

TEST_F(StoredFilesTest, WriteIntoAMissingFolderFailsWithIo) {
  auto result = write_replacing(home() / "missing" / "data.json", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), app_error_from_io(ENOENT));
}

// A failing rename, or a failing flush of the temporary file (which comes before the rename),
// leaves the target exactly as it was and removes the temporary file.
TEST_F(StoredFilesTest, FailureBeforeTheReplaceLeavesTheTargetAsItWas) {
  if (!testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  struct Case { const char* name; const std::vector<long>* calls; int error; };
  const Case cases[] = {
      {"rename", &testing::kRenameCalls, EPERM},
      {"fsync", &testing::kFsyncCalls, EIO},
  };
  for (const Case& c : cases) {
    const auto target = home() / (std::string(c.name) + ".json");
    spit(target, "old content");
    int status = testing::run_in_child([&] {
      if (!testing::deny_syscalls(*c.calls, c.error)) return 2;
      Status result = write_replacing(target, "new content");
      return !result.ok() && result.error() == app_error_from_io(c.error) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(slurp(target), "old content") << c.name;
    EXPECT_TRUE(testing::temporary_files(target).empty()) << c.name;
    // The next write that succeeds replaces it.
    ASSERT_TRUE(write_replacing(target, "newer").ok());
    EXPECT_EQ(slurp(target), "newer");
    EXPECT_FALSE(std::filesystem::exists(temporary_path(target)));
  }
}

// A writer killed at random moments during repeated saves never leaves an empty, partial or
// missing target: it always holds one complete version. Every fifth round first waits until the
// writer has put its first version in place, so it gets through however slow the disk is.
TEST_F(StoredFilesTest, KilledWriterLeavesOldOrNewContent) {
  const auto target = home() / "data.json";
  const std::string a(256 * 1024, 'a');
  const std::string b(300 * 1024 + 7, 'b');
  ASSERT_TRUE(write_replacing(target, a).ok());

  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int rounds_with_b = 0;
  for (int round = 0; round < 25; ++round) {
    const std::optional<testing::FileVersion> before = testing::read_version(target);
    ASSERT_TRUE(before);
    bool saw_b = false;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (unsigned i = 0;; ++i) (void)write_replacing(target, i % 2 ? a : b);
    }
    if (round % 5 == 0) {
      // Its first write is b, in a file other than the one the round began with.
      const auto limit = std::chrono::steady_clock::now() + testing::kDiskWaitLimit;
      for (;;) {
        const std::optional<testing::FileVersion> now = testing::read_version(target);
        ASSERT_TRUE(now && (now->content == a || now->content == b)) << "round " << round;
        if (now->inode != before->inode) {
          saw_b = saw_b || now->content == b;
          if (saw_b) break;
        }
        if (std::chrono::steady_clock::now() > limit) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
          FAIL() << "round " << round << ": the writer never replaced the file";
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string now = slurp(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    rounds_with_b += saw_b || now == b;
    EXPECT_EQ(mode_of(target), 0600u);
  }
  EXPECT_GE(rounds_with_b, 5);  // the writer did get to replace the file
}

}  // namespace
}  // namespace mvd::storage
