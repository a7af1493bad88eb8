#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "platform/single_instance.hpp"
#include "text/result.hpp"

namespace mvd::platform::guard {

// The single-instance guard on Linux: only one instance runs per user. The running instance holds an
// exclusive flock on a lock file and listens on a Unix socket beside it, both in a folder only its
// user can enter. A second start connects, hands over its text and ends; peers of another user are
// refused on both ends (SO_PEERCRED).

// The folder of the lock and the socket, the first of:
// - $XDG_RUNTIME_DIR when set to an absolute path (then that one or none);
// - the folder NAME-instance (the program's package name, "morvathdeck-instance") in the user's
//   cache folder ($XDG_CACHE_HOME when set to an absolute path, else $HOME/.cache), when the
//   socket named after `identifier` fits in a socket address there;
// - the folder NAME-UID ("morvathdeck-1000") in `fallback_base` (/tmp).
// A folder of the last two is made 0700 when missing (the cache folder too). Which of them is used
// depends only on the user's own environment and folders, never on what another user made in
// /tmp, so every start of the user looks in the same place. The folder must pass
// check_private_folder; the error says why none did.
Result<std::string> runtime_folder(const Environment& environment, uid_t uid, std::string_view name,
                                   std::string_view fallback_base = "/tmp", std::string_view identifier = {});

// The folder is a real folder (not a symbolic link, looked at with lstat), owned by `uid`, with
// the mode 0700.
Status check_private_folder(const std::string& path, uid_t uid);

// The lock file and the socket in the folder, named after the application identifier.
std::string lock_path(std::string_view folder, std::string_view identifier);
std::string socket_path(std::string_view folder, std::string_view identifier);

struct Options {
  std::string folder;      // already checked
  std::string identifier;  // the application identifier: names the lock and the socket
  uid_t uid = 0;           // the user whose peers are accepted: this process's own, except in tests
  // How long a second start that finds the lock held keeps trying to reach the running instance.
  std::chrono::milliseconds retry{1000};
  std::chrono::milliseconds retry_step{20};
  // How long it waits for the running instance to answer the hand-over.
  std::chrono::milliseconds answer_wait{5000};
};

class Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { release(); }

  // Becomes the running instance (holding the lock and listening for hand-overs), or hands `text`
  // (the whole hand-over text, its NUL included) to the running one. The error (the lock or the
  // socket cannot be made) means: run without the guard.
  static Result<InstanceRole> start(const Options& options, std::string_view text, Guard& out);

  bool running() const { return listen_fd_ >= 0; }
  int listen_fd() const { return listen_fd_; }

  // Accepts one waiting connection, non-blocking. Answers the connection's descriptor when its peer
  // is of our user, -1 when none waits; a peer of another user is closed at once and -2 answered.
  int accept_peer();

  // Stops listening and gives the lock up: the socket is removed while the lock is still held, so
  // a new instance's socket is never removed by an old one.
  void release();

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  uid_t uid_ = 0;
};

// Reads one hand-over from an accepted connection without blocking: at most kMaxBytes before its
// NUL byte. A connection that ends before the NUL hands nothing over.
class HandoverReader {
 public:
  static constexpr std::size_t kMaxBytes = 1u << 20;

  explicit HandoverReader(int fd) : fd_(fd) {}  // takes the descriptor
  HandoverReader(const HandoverReader&) = delete;
  HandoverReader& operator=(const HandoverReader&) = delete;
  ~HandoverReader();

  enum class Step { More, Done, Dropped };
  // Reads what has arrived. Done: text() is complete (without its NUL). Dropped: too long, ended
  // early or failed; nothing is to be done with it.
  Step read_available();
  const std::string& text() const { return text_; }
  // Tells the second start that its hand-over was handled (best effort, never blocks).
  void answer();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string text_;
};

// The current working folder, or empty text when it cannot be read or is not valid UTF-8.
std::string working_folder();

}  // namespace mvd::platform::guard
