// The registry's lock holds while another process exchanges its file for another one: a holder
// whose file was exchanged writes nothing (another taker may hold the new file), and a taker that
// waited on the old file takes the lock again on the file at the name, so that no two processes
// ever change the registry at once.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "storage/folder.hpp"
#include "storage/registry_file.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace mvd::storage {
namespace {

namespace fs = std::filesystem;

constexpr text::Instant kNow{1797366600, 0};

ProfileMeta entry(const std::string& id, const std::string& name) {
  ProfileMeta meta;
  meta.id = id;
  meta.name = name;
  meta.color = "#3B82F6";
  meta.created_at = meta.last_used_at = text::Instant{1700000000, 0};
  return meta;
}

class RegistryLockTest : public testing::TempHome {
 protected:
  void SetUp() override {
    testing::TempHome::SetUp();
    ProfilesRegistry registry = default_profiles_registry();
    registry.profiles = {entry("x", "X"), entry("y", "Y")};
    ASSERT_TRUE(save_profiles_registry(registry, clock_).ok());
    Result<Folder> opened = make_config_folder();
    ASSERT_TRUE(opened.ok());
    config_ = std::move(opened).value();
  }

  fs::path lock_path() const { return config() / std::string(kRegistryLockName); }

  // Another process of the user puts a new file at the lock's name in one rename.
  void exchange_lock_file() const {
    const fs::path fresh = config() / "fresh";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::rename(fresh.c_str(), lock_path().c_str()), 0);
  }

  ino_t lock_inode() const {
    struct stat st {};
    EXPECT_EQ(::lstat(lock_path().c_str(), &st), 0);
    return st.st_ino;
  }

  std::set<std::string> listed_ids() {
    std::set<std::string> ids;
    for (const ProfileMeta& meta : load_profiles_registry().profiles) ids.insert(meta.id);
    return ids;
  }

  testing::FixedClock clock_{kNow};
  Folder config_;
};

// The holder's file is exchanged; a second process takes the lock on the new file and deletes X.
// The holder's write, made from its reading from before that deletion, would bring X back: it is
// refused, and X stays deleted.
TEST_F(RegistryLockTest, AHolderWhoseFileWasExchangedWritesNothing) {
  Result<RegistryLock> held = RegistryLock::take(config_);
  ASSERT_TRUE(held.ok());
  Result<ProfilesRegistry> read = load_registry(held->config());
  ASSERT_TRUE(read.ok());
  exchange_lock_file();

  const int deleted = testing::run_in_child([&] {
    Result<RegistryLock> other = RegistryLock::take(config_);
    if (!other) return 2;
    Result<ProfilesRegistry> theirs = load_registry(other->config());
    if (!theirs) return 3;
    std::erase_if(theirs->profiles, [](const ProfileMeta& meta) { return meta.id == "x"; });
    return save_profiles_registry(*other, *theirs, clock_, nullptr, RegistryWrite{false, "x"}).ok() ? 0 : 4;
  });
  ASSERT_EQ(deleted, 0);
  ASSERT_EQ(listed_ids(), (std::set<std::string>{"y"}));

  read->profiles.push_back(entry("z", "Z"));
  const Status written = save_profiles_registry(*held, *read, clock_);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), registry_busy());
  EXPECT_EQ(listed_ids(), (std::set<std::string>{"y"}));
}

// Whether the process has a descriptor of the file with this inode open.
bool holds_open(pid_t pid, ino_t inode) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fds, ec)) {
    struct stat st {};
    if (::stat(fd.path().c_str(), &st) == 0 && st.st_ino == inode) return true;
  }
  return false;
}

// Whether the process sleeps (between two tries of a lock).
bool sleeping(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  syscall >> number;
  return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// A taker waits on the lock file while its holder works; meanwhile the file is exchanged and a
// third taker locks the new one. When the holder lets go, the waiter has the old file's lock, which
// locks nobody out any more: it takes the lock again on the file at the name, and waits for the
// third, never working beside it.
TEST_F(RegistryLockTest, ATakerThatWaitedOnAnExchangedFileTakesTheLockAgain) {
  int go[2];
  int report[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(report), 0);
  // Forked before the holder takes the lock, so that it holds no descriptor of the holder's.
  const pid_t waiter = ::fork();
  if (waiter == 0) {
    ::close(go[1]);
    ::close(report[0]);
    char started = 0;
    if (::read(go[0], &started, 1) != 1) ::_exit(1);
    Result<RegistryLock> mine = RegistryLock::take(config_);
    const char got = mine.ok() ? 'g' : (mine.error() == registry_busy() ? 'b' : 'e');
    (void)::write(report[1], &got, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(report[1]);
  std::optional<RegistryLock> first;
  {
    Result<RegistryLock> taken = RegistryLock::take(config_);
    ASSERT_TRUE(taken.ok());
    first.emplace(std::move(taken).value());
  }
  const ino_t old_file = lock_inode();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  // The waiter holds the old file and sleeps between its tries of the lock: it is past its look at
  // the name, waiting on that file.
  const auto waited_until = std::chrono::steady_clock::now() + testing::kDiskWaitLimit;
  while (!(sleeping(waiter) && holds_open(waiter, old_file))) {
    ASSERT_LT(std::chrono::steady_clock::now(), waited_until) << "the waiter never waited on the lock file";
    std::this_thread::yield();
  }
  exchange_lock_file();
  const ino_t new_file = lock_inode();
  Result<RegistryLock> third = RegistryLock::take(config_);
  ASSERT_TRUE(third.ok());
  first.reset();

  // The waiter moves on to the file at the name, or (the fault) answers that it holds the lock.
  pollfd answered{report[0], POLLIN, 0};
  while (!holds_open(waiter, new_file)) {
    ASSERT_EQ(::poll(&answered, 1, 0), 0) << "the waiter took the lock while the third held it";
    ASSERT_LT(std::chrono::steady_clock::now(), waited_until) << "the waiter never took the lock again";
    std::this_thread::yield();
  }
  EXPECT_EQ(::poll(&answered, 1, 0), 0);
  // Once the third lets go, the waiter has the lock.
  { RegistryLock done = std::move(third).value(); }
  char got = 0;
  EXPECT_EQ(::read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'g');
  ::close(report[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(waiter, &status, 0), waiter);
}

}  // namespace
}  // namespace mvd::storage
