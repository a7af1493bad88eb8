#include "platform/linux/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/private_folder.hpp"
#include "text/unicode.hpp"

namespace mvd::platform::guard {

namespace {

using Clock = std::chrono::steady_clock;

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool fits_in_address(const std::string& path) { return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path); }

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

bool peer_is(int fd, uid_t uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
  return credentials.uid == uid;
}

// A connection to the running instance, or -1 while there is none to be had.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address = address_of(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the descriptor to be ready; false at the deadline or on a failure.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, milliseconds_until(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// What came of a hand-over.
enum class Delivery {
  Answered,    // the running instance has handled it
  Unanswered,  // no word from it by the deadline: it is there, but busy
  Ended,       // the connection ended first: the instance turned this start away, or it was ending
};

// Sends the text and waits for the running instance to say it has handled it.
Delivery hand_over(int fd, std::string_view text, std::chrono::milliseconds answer_wait) {
  Clock::time_point deadline = Clock::now() + answer_wait;
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return Delivery::Unanswered;
    } else {
      return Delivery::Ended;
    }
  }
  ::shutdown(fd, SHUT_WR);
  while (wait_for(fd, POLLIN, deadline)) {
    char answer;
    ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n > 0) return Delivery::Answered;
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) return Delivery::Ended;
  }
  return Delivery::Unanswered;
}

// Waits for the lock to come free, at most `wait`; true once this start holds it.
bool lock_comes_free(int lock_fd, std::chrono::milliseconds wait, std::chrono::milliseconds step) {
  Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

Result<int> listen_on(const std::string& path) {
  // Only the lock holder gets here: a socket file left by an instance that was killed is stale.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure("cannot remove " + path, errno);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return os_failure("cannot create a socket", errno);
  sockaddr_un address = address_of(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    return os_failure("cannot bind " + path, error);
  }
  if (::listen(fd, 16) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return os_failure("cannot listen on " + path, error);
  }
  return fd;
}

}  // namespace

Status check_private_folder(const std::string& path, uid_t uid) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return os_failure("cannot look at " + path, errno);
  if (S_ISLNK(info.st_mode)) return AppError::message(path + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return AppError::message(path + " is not a folder");
  if (info.st_uid != uid) return AppError::message(path + " belongs to another user");
  if ((info.st_mode & 0777) != 0700) return AppError::message(path + " is open to other users");
  return {};
}

namespace {

std::optional<std::string> absolute_variable(const Environment& environment, const std::string& name) {
  std::optional<std::string> value = environment.get(name);
  if (value && !value->empty() && value->front() == '/') return value;
  return std::nullopt;
}

// The user's cache folder, or none when the environment names none.
std::optional<std::string> cache_folder(const Environment& environment) {
  if (auto cache = absolute_variable(environment, "XDG_CACHE_HOME")) return cache;
  if (auto home = absolute_variable(environment, "HOME")) return *home + "/.cache";
  return std::nullopt;
}

// The folder, made 0700 when missing, once it passes check_private_folder.
Result<std::string> private_folder(const std::string& folder, uid_t uid) {
  if (Status made = create_private_folder(folder); !made) return made.error();
  Status checked = check_private_folder(folder, uid);
  if (!checked) return checked.error();
  return folder;
}

// The socket's name, without ".socket", away from its lock: the identifier, "-" and a mark of the
// lock's folder (FNV-1a: short, and the same for every start that names that folder alike).
std::string marked_name(std::string_view identifier, std::string_view lock_folder) {
  std::uint64_t mark = 14695981039346656037ull;
  for (unsigned char c : lock_folder) mark = (mark ^ c) * 1099511628211ull;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = std::string(identifier) + "-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(mark >> shift) & 0xF];
  return name;
}

}  // namespace

Result<std::string> runtime_folder(const Environment& environment, uid_t uid, std::string_view name,
                                   std::string_view fallback_base, std::string_view identifier) {
  if (auto runtime = absolute_variable(environment, "XDG_RUNTIME_DIR")) {
    Status checked = check_private_folder(*runtime, uid);
    if (!checked) return checked.error();
    return *runtime;
  }
  // A folder in /tmp may have been made by another user before us; the cache folder is the user's
  // own. /tmp serves only where the cache folder cannot: no home, a path too long for a socket, or
  // a folder there that cannot be made private.
  std::string refused;
  if (auto cache = cache_folder(environment)) {
    std::string folder = *cache + "/" + std::string(name) + "-instance";
    if (fits_in_address(socket_path(folder, identifier))) {
      Status made = make_folders(*cache);
      Result<std::string> found = made ? private_folder(folder, uid) : Result<std::string>(std::move(made).error());
      if (found) return found;
      refused = found.error().text + "; ";
    }
  }
  Result<std::string> found =
      private_folder(std::string(fallback_base) + "/" + std::string(name) + "-" + std::to_string(uid), uid);
  if (!found && !refused.empty()) return AppError::message(refused + found.error().text);
  return found;
}

std::string lock_path(std::string_view folder, std::string_view identifier) {
  return std::string(folder) + "/" + std::string(identifier) + ".lock";
}

std::string socket_path(std::string_view folder, std::string_view identifier, std::string_view lock_folder) {
  bool away = !lock_folder.empty() && lock_folder != folder;
  return std::string(folder) + "/" + (away ? marked_name(identifier, lock_folder) : std::string(identifier)) +
         ".socket";
}

Result<std::string> socket_folder(const std::string& lock_folder, const Environment& environment, uid_t uid,
                                  std::string_view name, std::string_view fallback_base, std::string_view identifier) {
  if (fits_in_address(socket_path(lock_folder, identifier))) return lock_folder;
  return runtime_folder(environment, uid, name, fallback_base, marked_name(identifier, lock_folder));
}

Guard::Guard(Guard&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      uid_(other.uid_),
      problem_(std::move(other.problem_)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
    socket_path_ = std::move(other.socket_path_);
    uid_ = other.uid_;
    problem_ = std::move(other.problem_);
  }
  return *this;
}

namespace {

// Why the socket cannot be made or reached, or empty text.
std::string unusable_socket(const Options& options, const std::string& socket) {
  if (!options.folder) return options.folder.error().text;
  if (!fits_in_address(socket)) return "the socket path " + socket + " is too long";
  return {};
}

}  // namespace

// This start holds the lock now: it is the running instance, listening where it can.
InstanceRole Guard::become_running(int lock_fd, const Options& options, const std::string& socket, Guard& out) {
  out = Guard();
  out.lock_fd_ = lock_fd;
  out.uid_ = options.uid;
  // Without a socket this start still runs alone: the lock keeps later starts on the data out.
  out.problem_ = unusable_socket(options, socket);
  if (out.problem_.empty()) {
    if (Result<int> listening = listen_on(socket); !listening) {
      out.problem_ = listening.error().text;
    } else {
      out.listen_fd_ = *listening;
      out.socket_path_ = socket;
    }
  }
  return InstanceRole::Running;
}

Result<InstanceRole> Guard::start(const Options& options, std::string_view text, Guard& out) {
  std::string lock_folder = options.lock_folder;
  if (lock_folder.empty()) {
    if (!options.folder) return options.folder.error();
    lock_folder = *options.folder;
  }
  std::string lock = lock_path(lock_folder, options.identifier);
  int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return os_failure("cannot open " + lock, errno);
  std::string socket = options.folder ? socket_path(*options.folder, options.identifier, lock_folder) : std::string();

  // A running instance may hold the lock without listening yet: keep trying for a while.
  Clock::time_point deadline = Clock::now() + options.retry;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return become_running(lock_fd, options, socket, out);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int error = errno;
      ::close(lock_fd);
      return os_failure("cannot lock " + lock, error);
    }
    // Another start runs on this data: this one hands over, or ends.
    int connection = unusable_socket(options, socket).empty() ? connect_to(socket) : -1;
    if (connection >= 0) {
      // A listener of another user gets nothing.
      if (!peer_is(connection, options.uid)) {
        ::close(connection);
        ::close(lock_fd);
        out = Guard();
        out.problem_ = socket + " belongs to another user";
        return InstanceRole::Unreachable;
      }
      Delivery delivery = hand_over(connection, text, options.answer_wait);
      ::close(connection);
      // Closed unanswered by an instance that was ending (killed, with its last threads still
      // going down, or closing its window): its lock comes free at once, and this start runs in
      // its place instead of handing over to nobody.
      if (delivery == Delivery::Ended && lock_comes_free(lock_fd, options.ended_wait, options.retry_step)) {
        return become_running(lock_fd, options, socket, out);
      }
      ::close(lock_fd);
      return InstanceRole::HandedOver;
    }
    if (Clock::now() >= deadline) {
      ::close(lock_fd);
      out = Guard();
      out.problem_ = unusable_socket(options, socket);
      if (out.problem_.empty()) out.problem_ = "nothing answers at " + socket;
      return InstanceRole::Unreachable;
    }
    std::this_thread::sleep_for(options.retry_step);
  }
}

int Guard::accept_peer() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (!peer_is(fd, uid_)) {
      ::close(fd);
      return -2;
    }
    return fd;
  }
}

void Guard::release() {
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    close_quietly(listen_fd_);
  }
  close_quietly(lock_fd_);
}

HandoverReader::~HandoverReader() {
  if (fd_ >= 0) ::close(fd_);
}

HandoverReader::Step HandoverReader::read_available() {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      std::size_t nul = chunk.find('\0');
      if (text_.size() + std::min(nul, chunk.size()) > kMaxBytes) return Step::Dropped;
      text_.append(chunk.substr(0, nul));
      if (nul != std::string_view::npos) return Step::Done;
    } else if (n == 0) {
      return Step::Dropped;  // ended before its NUL: not a hand-over
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return Step::More;
    } else {
      return Step::Dropped;
    }
  }
}

void HandoverReader::answer() {
  char done = '1';
  (void)!::send(fd_, &done, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) break;
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string folder(buffer.data());
  return text::is_valid_utf8(folder) ? folder : std::string();
}

}  // namespace mvd::platform::guard
