#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/single_instance.hpp"
#include "platform/single_instance.hpp"
#include "support/fakes.hpp"

namespace mvd::platform::guard {
namespace {

namespace fs = std::filesystem;
using testing::MapEnvironment;

// The names the program gives the guard.
constexpr std::string_view kIdentifier = "com.tollwain.morvathdeck";
constexpr std::string_view kName = "morvathdeck";

using namespace std::chrono_literals;

// Only reached when what a test waits for never comes.
constexpr std::chrono::milliseconds kPatience = 120s;

// How a forked start ended: its role as its exit status.
enum Exit { kHandedOver = 0, kOrdinary = 1, kFailed = 2, kRunning = 3, kUnreachable = 4 };

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/mvd-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);  // made 0700
    folder_ = name;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A second start that keeps trying, and waits for its answer, for as long as a loaded machine
  // may need: the tests that need it to give up say so.
  Options options(uid_t uid = ::getuid()) const {
    Options o;
    o.folder = folder_;
    o.identifier = std::string(kIdentifier);
    o.uid = uid;
    o.retry = kPatience;
    o.retry_step = 10ms;
    o.answer_wait = kPatience;
    return o;
  }

  // A second start in a child process; answers its pid. `inherited` is closed in the child first:
  // a lock held through a descriptor the child shares would be the child's too.
  pid_t start_child(const Options& o, std::string text, int inherited = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (inherited >= 0) ::close(inherited);
      Guard guard;
      Result<InstanceRole> role = Guard::start(o, text, guard);
      if (!role) ::_exit(kFailed);
      switch (*role) {
        case InstanceRole::HandedOver: ::_exit(kHandedOver);
        case InstanceRole::Ordinary: ::_exit(kOrdinary);
        case InstanceRole::Unreachable: ::_exit(kUnreachable);
        case InstanceRole::Running: ::_exit(kRunning);
      }
      ::_exit(kFailed);
    }
    return pid;
  }

  static int exit_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  static bool readable(int fd, std::chrono::milliseconds wait = kPatience) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
  }

  // Serves one connection on the running guard: the text it handed over, or none. `wait` is how
  // long a connection may take to arrive.
  static std::optional<std::string> serve_one(Guard& guard, std::chrono::milliseconds wait = kPatience) {
    if (!readable(guard.listen_fd(), wait)) return std::nullopt;
    int fd = guard.accept_peer();
    if (fd < 0) return std::nullopt;
    HandoverReader reader(fd);
    for (;;) {
      if (!readable(fd)) return std::nullopt;
      HandoverReader::Step step = reader.read_available();
      if (step == HandoverReader::Step::Dropped) return std::nullopt;
      if (step == HandoverReader::Step::Done) {
        reader.answer();
        return reader.text();
      }
    }
  }

  std::string folder_;
};

const std::string kText = encode_handover("/home/jörg", std::vector<std::string>{"/usr/bin/morvathdeck", "a|b"});

TEST_F(GuardTest, ASecondStartHandsItsTextToTheRunningOne) {
  Guard running;
  Result<InstanceRole> role = Guard::start(options(), "", running);
  ASSERT_TRUE(role.ok()) << role.error().text;
  EXPECT_EQ(*role, InstanceRole::Running);
  EXPECT_TRUE(fs::exists(socket_path(folder_, kIdentifier)));
  EXPECT_TRUE(fs::exists(lock_path(folder_, kIdentifier)));

  pid_t child = start_child(options(), kText);
  std::optional<std::string> received = serve_one(running);
  EXPECT_EQ(exit_of(child), kHandedOver);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(decode_handover(*received), (Handover{"/home/jörg", {"/usr/bin/morvathdeck", "a", "b"}}));

  // Once released, the next start runs on its own and finds no socket of the old one.
  running.release();
  EXPECT_FALSE(fs::exists(socket_path(folder_, kIdentifier)));
  Guard next;
  EXPECT_EQ(*Guard::start(options(), "", next), InstanceRole::Running);
}

// An instance killed outright leaves its socket behind; the lock went with the process.
TEST_F(GuardTest, AStaleSocketIsTakenOver) {
  pid_t killed = ::fork();
  if (killed == 0) {
    Guard guard;
    Result<InstanceRole> role = Guard::start(options(), "", guard);
    ::kill(::getpid(), SIGKILL);
    ::_exit(role.ok() ? kRunning : kFailed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(socket_path(folder_, kIdentifier)));

  Guard running;
  ASSERT_EQ(*Guard::start(options(), "", running), InstanceRole::Running);
  pid_t child = start_child(options(), kText);
  EXPECT_EQ(serve_one(running), std::optional<std::string>(kText.substr(0, kText.size() - 1)));
  EXPECT_EQ(exit_of(child), kHandedOver);
}

// The instance ends while a start hands over to it, before it has answered: killed (the lock and
// the socket go when its last thread has gone down, a moment after it shows as ended) or closing
// with the start still waiting to be accepted. The start runs in its place, and takes the
// hand-overs from then on.
TEST_F(GuardTest, AStartWhoseInstanceEndsBeforeAnsweringRunsInItsPlace) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t ending = ::fork();
  if (ending == 0) {
    ::close(ready[0]);
    Guard guard;
    Result<InstanceRole> role = Guard::start(options(), "", guard);
    if (!role.ok() || *role != InstanceRole::Running) ::_exit(kFailed);
    if (::write(ready[1], "1", 1) != 1) ::_exit(kFailed);
    // A start is waiting to be accepted: end without reading or answering it.
    ::_exit(readable(guard.listen_fd()) ? kRunning : kFailed);
  }
  ::close(ready[1]);
  ASSERT_TRUE(readable(ready[0]));
  ::close(ready[0]);

  Options o = options();
  o.ended_wait = kPatience;
  Guard next;
  Result<InstanceRole> role = Guard::start(o, kText, next);
  ASSERT_TRUE(role.ok()) << role.error().text;
  EXPECT_EQ(*role, InstanceRole::Running);
  EXPECT_TRUE(next.listening());
  EXPECT_EQ(exit_of(ending), kRunning);

  pid_t child = start_child(options(), kText);
  EXPECT_EQ(serve_one(next), std::optional<std::string>(kText.substr(0, kText.size() - 1)));
  EXPECT_EQ(exit_of(child), kHandedOver);
}

// The lock is held but nobody listens yet (the running instance is still starting): the second
// start keeps trying and hands over once it can.
TEST_F(GuardTest, ASecondStartRetriesUntilTheRunningOneListens) {
  int lock = ::open(lock_path(folder_, kIdentifier).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  pid_t child = start_child(options(), kText, lock);
  std::this_thread::sleep_for(200ms);

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path(folder_, kIdentifier).copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_TRUE(readable(listener));
  HandoverReader reader(::accept(listener, nullptr, nullptr));
  while (readable(reader.fd()) && reader.read_available() == HandoverReader::Step::More) {
  }
  EXPECT_EQ(reader.text(), kText.substr(0, kText.size() - 1));
  reader.answer();
  EXPECT_EQ(exit_of(child), kHandedOver);
  ::close(listener);
  ::close(lock);
}

TEST_F(GuardTest, ASecondStartGivesUpAfterItsRetriesOrTakesAFreedLock) {
  int lock = ::open(lock_path(folder_, kIdentifier).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  Options brief = options();
  brief.retry = 100ms;
  // Nobody answers, but the data is held: this start must not run.
  EXPECT_EQ(exit_of(start_child(brief, kText, lock)), kUnreachable);

  // The holder ends before it ever listens: the waiting start becomes the running one.
  pid_t child = start_child(options(), kText, lock);
  std::this_thread::sleep_for(100ms);
  ::close(lock);
  EXPECT_EQ(exit_of(child), kRunning);
}

// Peers of another user get nothing, on either end. (The check is made with the uid each side
// expects; a real second user could not even reach the folder.)
TEST_F(GuardTest, PeersOfAnotherUserAreRefusedOnBothEnds) {
  {
    Guard running;
    ASSERT_EQ(*Guard::start(options(::getuid() + 1), "", running), InstanceRole::Running);
    pid_t child = start_child(options(), kText);
    ASSERT_TRUE(readable(running.listen_fd()));
    EXPECT_EQ(running.accept_peer(), -2);  // closed at once, nothing read
    EXPECT_EQ(running.accept_peer(), -1);
    // The second start is done all the same: its part ends with the send.
    EXPECT_EQ(exit_of(child), kHandedOver);
  }
  {
    Guard running;
    ASSERT_EQ(*Guard::start(options(), "", running), InstanceRole::Running);
    // This start expects another user: it sends nothing, and the lock keeps it from running.
    pid_t child = start_child(options(::getuid() + 1), kText);
    EXPECT_EQ(exit_of(child), kUnreachable);
    // It has ended: a connection it had made would be waiting already.
    EXPECT_EQ(serve_one(running, 0ms), std::nullopt);
  }
}

TEST_F(GuardTest, TheReaderStopsAtTheNulAndDropsWhatIsTooLongOrCutShort) {
  auto pair = [] {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    return std::pair<int, int>{fds[0], fds[1]};
  };
  {
    auto [ours, theirs] = pair();
    HandoverReader reader(ours);
    EXPECT_EQ(::write(theirs, "/w|a", 4), 4);
    EXPECT_EQ(reader.read_available(), HandoverReader::Step::More);
    EXPECT_EQ(::write(theirs, "|b\0junk", 7), 7);
    EXPECT_EQ(reader.read_available(), HandoverReader::Step::Done);
    EXPECT_EQ(reader.text(), "/w|a|b");
    ::close(theirs);
  }
  {
    auto [ours, theirs] = pair();
    HandoverReader reader(ours);
    EXPECT_EQ(::write(theirs, "/w|a", 4), 4);
    ::close(theirs);
    EXPECT_EQ(reader.read_available(), HandoverReader::Step::Dropped);
  }
  {
    auto [ours, theirs] = pair();
    HandoverReader reader(ours);
    std::string chunk(4096, 'x');
    std::size_t written = 0;
    HandoverReader::Step step = HandoverReader::Step::More;
    while (step == HandoverReader::Step::More && written <= HandoverReader::kMaxBytes + chunk.size()) {
      ssize_t n = ::write(theirs, chunk.data(), chunk.size());
      if (n > 0) written += static_cast<std::size_t>(n);
      step = reader.read_available();
    }
    EXPECT_EQ(step, HandoverReader::Step::Dropped);
    EXPECT_GT(written, HandoverReader::kMaxBytes);
    ::close(theirs);
  }
}

TEST_F(GuardTest, TheRuntimeFolderMustBeThisUsersOwnAndPrivate) {
  const uid_t me = ::getuid();
  // $XDG_RUNTIME_DIR when it is set to an absolute path.
  EXPECT_EQ(*runtime_folder(MapEnvironment{{"XDG_RUNTIME_DIR", folder_}}, me, kName), folder_);

  fs::create_directory(folder_ + "/open");
  ::chmod((folder_ + "/open").c_str(), 0755);
  fs::create_directory_symlink(folder_, folder_ + "/link");
  std::ofstream(folder_ + "/file") << "x";
  struct Case {
    std::string path, text;
  };
  const Case refused[] = {
      {folder_ + "/open", folder_ + "/open is open to other users"},
      {folder_ + "/link", folder_ + "/link is a symbolic link"},
      {folder_ + "/file", folder_ + "/file is not a folder"},
      {folder_ + "/missing", "cannot look at " + folder_ + "/missing: No such file or directory (os error 2)"},
  };
  for (const Case& c : refused) {
    Result<std::string> found = runtime_folder(MapEnvironment{{"XDG_RUNTIME_DIR", c.path}}, me, kName);
    ASSERT_FALSE(found.ok()) << c.path;
    EXPECT_EQ(found.error().text, c.text);
  }
  EXPECT_FALSE(check_private_folder(folder_, me + 1).ok());
  EXPECT_EQ(check_private_folder(folder_, me + 1).error().text, folder_ + " belongs to another user");
}

TEST_F(GuardTest, WithoutARuntimeFolderAPrivateOneIsMadeInTmp) {
  const uid_t me = ::getuid();
  const std::string made = folder_ + "/morvathdeck-" + std::to_string(me);
  for (const MapEnvironment& environment : {MapEnvironment{}, MapEnvironment{{"XDG_RUNTIME_DIR", ""}},
                                            MapEnvironment{{"XDG_RUNTIME_DIR", "relative/run"}}}) {
    mode_t old = ::umask(0077);
    Result<std::string> found = runtime_folder(environment, me, kName, folder_);
    ::umask(old);
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(*found, made);
    struct stat info{};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // One that somebody else made, or opened up, is not used.
  ::chmod(made.c_str(), 0777);
  Result<std::string> found = runtime_folder(MapEnvironment{}, me, kName, folder_);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text, made + " is open to other users");
  fs::remove(made);
  fs::create_directory_symlink(folder_, made);
  EXPECT_EQ(runtime_folder(MapEnvironment{}, me, kName, folder_).error().text, made + " is a symbolic link");
}

TEST_F(GuardTest, AFolderAnotherUserMadeInTmpDoesNotSwitchTheGuardOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const uid_t me = ::getuid();
  const std::string theirs = folder_ + "/morvathdeck-" + std::to_string(me);
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string home = folder_ + "/home";
  fs::create_directory(home);
  const std::string cache = home + "/.cache/morvathdeck-instance";

  // The user's own cache folder serves, made private with the folders it needs.
  struct Case {
    MapEnvironment environment;
    std::string folder;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {{{"HOME", home}}, cache, {home + "/.cache", cache}},
      {{{"HOME", home}, {"XDG_CACHE_HOME", folder_ + "/xdg/cache"}},
       folder_ + "/xdg/cache/morvathdeck-instance",
       {folder_ + "/xdg", folder_ + "/xdg/cache", folder_ + "/xdg/cache/morvathdeck-instance"}},
      {{{"HOME", home}, {"XDG_CACHE_HOME", "relative"}, {"XDG_RUNTIME_DIR", "relative/run"}}, cache, {cache}},
  };
  for (const Case& c : cases) {
    mode_t old = ::umask(0022);
    Result<std::string> found = runtime_folder(c.environment, me, kName, folder_, kIdentifier);
    ::umask(old);
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(*found, c.folder);
    for (const std::string& made : c.made) {
      struct stat info {};
      ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
      EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
  }
  Options o = options();
  o.folder = cache;
  Guard guard;
  Result<InstanceRole> role = Guard::start(o, kText, guard);
  ASSERT_TRUE(role.ok()) << role.error().text;
  EXPECT_EQ(*role, InstanceRole::Running);
  guard.release();

  // Only where the cache folder cannot serve does the folder in /tmp count; another user's is
  // still refused, and the error says why each was not used.
  const std::string long_home = folder_ + "/" + std::string(80, 'h');
  ::chmod(cache.c_str(), 0755);
  const std::pair<MapEnvironment, std::string> refused[] = {
      {{}, theirs + " belongs to another user"},
      {{{"HOME", long_home}}, theirs + " belongs to another user"},
      {{{"HOME", home}}, cache + " is open to other users; " + theirs + " belongs to another user"},
  };
  for (const auto& [environment, text] : refused) {
    Result<std::string> found = runtime_folder(environment, me, kName, folder_, kIdentifier);
    ASSERT_FALSE(found.ok()) << *found;
    EXPECT_EQ(found.error().text, text);
  }
  EXPECT_FALSE(fs::exists(long_home)) << "nothing is made for a folder that cannot hold the socket";
}

// The data's folder, and one so long that the socket does not fit beside it.
struct DataFolders {
  std::string short_one, long_one;
};

DataFolders data_folders(const std::string& root) {
  DataFolders made{root + "/config/Morvathdeck", root + "/" + std::string(80, 'c') + "/Morvathdeck"};
  fs::create_directories(made.short_one);
  fs::create_directories(made.long_one);
  return made;
}

TEST_F(GuardTest, TheSocketLivesBesideTheDataWhateverTheEnvironmentSays) {
  const uid_t me = ::getuid();
  const DataFolders data = data_folders(folder_);
  const std::string run = folder_ + "/run";
  fs::create_directory(run);
  ::chmod(run.c_str(), 0700);
  const std::string open = folder_ + "/open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  const std::string home = folder_ + "/home";
  struct Case {
    std::string lock_folder;
    MapEnvironment environment;
    std::string folder;
  };
  const Case cases[] = {
      {data.short_one, {}, data.short_one},
      {data.short_one, {{"HOME", home}}, data.short_one},
      {data.short_one, {{"HOME", home}, {"XDG_CACHE_HOME", folder_ + "/cache-a"}}, data.short_one},
      {data.short_one, {{"HOME", home}, {"XDG_CACHE_HOME", folder_ + "/cache-b"}}, data.short_one},
      {data.short_one, {{"XDG_RUNTIME_DIR", run}}, data.short_one},
      {data.short_one, {{"XDG_RUNTIME_DIR", open}}, data.short_one},
      // Only where the socket does not fit beside the data do the other folders count.
      {data.long_one, {{"XDG_RUNTIME_DIR", run}}, run},
      {data.long_one, {{"HOME", home}}, home + "/.cache/morvathdeck-instance"},
  };
  for (const Case& c : cases) {
    Result<std::string> found = socket_folder(c.lock_folder, c.environment, me, kName, folder_, kIdentifier);
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(*found, c.folder) << c.folder;
    EXPECT_LT(socket_path(*found, kIdentifier, c.lock_folder).size(), sizeof(sockaddr_un::sun_path));
  }
  // Nothing was made for the sockets that lie beside the data.
  EXPECT_FALSE(fs::exists(folder_ + "/cache-a"));
  EXPECT_FALSE(fs::exists(folder_ + "/cache-b"));
  EXPECT_FALSE(fs::exists(folder_ + "/morvathdeck-" + std::to_string(me)));
}

// Two starts on one configuration folder whose runtime and cache folders differ: where the socket
// fits beside the data the second hands over; where it cannot, the second cannot find the first,
// says so and ends. Never do both run.
TEST_F(GuardTest, TwoStartsOnOneDataNeverBothRun) {
  const uid_t me = ::getuid();
  const DataFolders data = data_folders(folder_);
  const MapEnvironment first{{"HOME", folder_ + "/home"}, {"XDG_CACHE_HOME", folder_ + "/cache-a"}};
  const MapEnvironment second{{"HOME", folder_ + "/home"}, {"XDG_CACHE_HOME", folder_ + "/cache-b"}};
  auto options_in = [&](const std::string& lock_folder, const MapEnvironment& environment) {
    Options o = options();
    o.lock_folder = lock_folder;
    o.folder = socket_folder(lock_folder, environment, me, kName, folder_, kIdentifier);
    return o;
  };
  {
    Guard running;
    ASSERT_EQ(*Guard::start(options_in(data.short_one, first), "", running), InstanceRole::Running);
    ASSERT_TRUE(running.listening()) << running.problem();
    pid_t child = start_child(options_in(data.short_one, second), kText);
    EXPECT_EQ(serve_one(running), std::optional<std::string>(kText.substr(0, kText.size() - 1)));
    EXPECT_EQ(exit_of(child), kHandedOver);
  }
  {
    Guard running;
    ASSERT_EQ(*Guard::start(options_in(data.long_one, first), "", running), InstanceRole::Running);
    ASSERT_TRUE(running.listening()) << running.problem();
    Options o = options_in(data.long_one, second);
    o.retry = 50ms;
    Guard guard;
    EXPECT_EQ(*Guard::start(o, kText, guard), InstanceRole::Unreachable);
    EXPECT_FALSE(guard.running());
    EXPECT_EQ(guard.problem(), "nothing answers at " + socket_path(*o.folder, kIdentifier, data.long_one));
  }
}

// Instances on two configuration folders both run; where their sockets share a runtime folder,
// each keeps its own, and a later start reaches the one of its own data.
TEST_F(GuardTest, InstancesOnTwoDataFoldersNeverShareASocket) {
  const std::string run = folder_ + "/run";
  fs::create_directory(run);
  ::chmod(run.c_str(), 0700);
  const std::string ours = folder_ + "/" + std::string(80, 'a') + "/Morvathdeck";
  const std::string theirs = folder_ + "/" + std::string(80, 'b') + "/Morvathdeck";
  fs::create_directories(ours);
  fs::create_directories(theirs);
  auto options_on = [&](const std::string& lock_folder) {
    Options o = options();
    o.lock_folder = lock_folder;
    o.folder =
        socket_folder(lock_folder, MapEnvironment{{"XDG_RUNTIME_DIR", run}}, ::getuid(), kName, folder_, kIdentifier);
    return o;
  };
  Guard first, other;
  ASSERT_EQ(*Guard::start(options_on(ours), "", first), InstanceRole::Running);
  ASSERT_EQ(*Guard::start(options_on(theirs), "", other), InstanceRole::Running);
  ASSERT_TRUE(first.listening() && other.listening()) << first.problem() << other.problem();
  EXPECT_NE(socket_path(run, kIdentifier, ours), socket_path(run, kIdentifier, theirs));

  pid_t child = start_child(options_on(ours), kText);
  EXPECT_EQ(serve_one(first), std::optional<std::string>(kText.substr(0, kText.size() - 1)));
  EXPECT_EQ(exit_of(child), kHandedOver);
  EXPECT_EQ(serve_one(other, 0ms), std::nullopt);
}

// The lock alone keeps a second start on the data out, where no socket can be had; both say why.
TEST_F(GuardTest, WithoutASocketTheLockStillKeepsALaterStartOut) {
  const std::string long_folder = folder_ + "/" + std::string(100, 'd');
  const std::pair<Result<std::string>, std::string> cases[] = {
      {long_folder, "the socket path " + socket_path(long_folder, kIdentifier, folder_) + " is too long"},
      {AppError::message("/run/u is open to other users"), "/run/u is open to other users"},
  };
  for (const auto& [socket_folder, problem] : cases) {
    Options o = options();
    o.lock_folder = folder_;
    o.folder = socket_folder;
    Guard running;
    Result<InstanceRole> role = Guard::start(o, "", running);
    ASSERT_TRUE(role.ok()) << role.error().text;
    EXPECT_EQ(*role, InstanceRole::Running) << problem;
    EXPECT_FALSE(running.listening());
    EXPECT_EQ(running.problem(), problem);

    o.retry = 50ms;
    Guard second;
    EXPECT_EQ(*Guard::start(o, kText, second), InstanceRole::Unreachable) << problem;
    EXPECT_FALSE(second.running());
    EXPECT_EQ(second.problem(), problem);
  }
  // Only a lock that cannot be had lets a start run without the guard.
  Options o = options();
  o.lock_folder = folder_ + "/missing";
  Guard guard;
  Result<InstanceRole> role = Guard::start(o, kText, guard);
  ASSERT_FALSE(role.ok());
  EXPECT_EQ(role.error().text,
            "cannot open " + lock_path(o.lock_folder, kIdentifier) + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mvd::platform::guard
