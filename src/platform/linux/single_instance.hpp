#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "platform/single_instance.hpp"
#include "text/result.hpp"

namespace mvd::platform::guard {

// The single-instance guard on Linux: only one instance runs on one configuration folder. The
// running instance holds an exclusive flock on a lock file beside the data it protects and listens
// on a Unix socket, beside the lock too where its path fits (socket_folder). A second start finds
// the lock held, connects, hands over its text and ends; one that cannot reach the running
// instance ends all the same. Peers of another user are refused on both ends (SO_PEERCRED).

// The folder of the socket, the first of:
// - $XDG_RUNTIME_DIR when set to an absolute path (then that one or none);
// - the folder NAME-instance (the program's package name, "morvathdeck-instance") in the user's
//   cache folder ($XDG_CACHE_HOME when set to an absolute path, else $HOME/.cache), when the
//   socket named after `identifier` fits in a socket address there;
// - the folder NAME-UID ("morvathdeck-1000") in `fallback_base` (/tmp).
// A folder of the last two is made 0700 when missing (the cache folder too). Which of them is used
// depends only on the user's own environment and folders, never on what another user made in
// /tmp. The folder must pass check_private_folder; the error says why none did.
Result<std::string> runtime_folder(const Environment& environment, uid_t uid, std::string_view name,
                                   std::string_view fallback_base = "/tmp", std::string_view identifier = {});

// The folder is a real folder (not a symbolic link, looked at with lstat), owned by `uid`, with
// the mode 0700.
Status check_private_folder(const std::string& path, uid_t uid);

// The lock file and the socket in the folder, named after the application identifier. A socket
// away from its lock (`lock_folder` given and another folder than `folder`) carries a mark of the
// lock's folder in its name, "<identifier>-<16 hex digits>.socket", so that instances on two
// configuration folders never share one socket in a runtime folder.
std::string lock_path(std::string_view folder, std::string_view identifier);
std::string socket_path(std::string_view folder, std::string_view identifier, std::string_view lock_folder = {});

// The folder of the socket of the lock in `lock_folder`: that folder itself when the socket fits in
// a socket address there, so that every start on that data finds it whatever its environment says;
// else runtime_folder's answer (for the marked socket name).
Result<std::string> socket_folder(const std::string& lock_folder, const Environment& environment, uid_t uid,
                                  std::string_view name, std::string_view fallback_base, std::string_view identifier);

struct Options {
  // The folder of the data the lock protects (the configuration folder, which exists and is
  // private already); empty: the socket's folder.
  std::string lock_folder;
  // The socket's folder, already checked (socket_folder), or why none could be had.
  Result<std::string> folder = std::string();
  std::string identifier;  // the application identifier: names the lock and the socket
  uid_t uid = 0;           // the user whose peers are accepted: this process's own, except in tests
  // How long a second start that finds the lock held keeps trying to reach the running instance.
  std::chrono::milliseconds retry{1000};
  std::chrono::milliseconds retry_step{20};
  // How long it waits for the running instance to answer the hand-over.
  std::chrono::milliseconds answer_wait{5000};
  // How long a start whose hand-over was closed unanswered waits for the lock to come free (the
  // instance was ending) before it counts as handed over (the instance turned it away).
  std::chrono::milliseconds ended_wait{1000};
};

class Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { release(); }

  // Becomes the running instance, or hands `text` (the whole hand-over text, its NUL included) to
  // the running one. The roles:
  // - Running: this start holds the lock; it listens for hand-overs unless problem() says why not
  //   (no socket folder, a socket path too long or that cannot be bound);
  // - HandedOver: the running instance took the text, or is there and did not answer; one that
  //   ended before answering leaves its lock to this start, which then runs in its place;
  // - Unreachable: another start holds the lock, and within `retry` nothing answered at the
  //   socket, or a listener of another user did; problem() says which. This start must not run.
  // The error (the lock cannot be opened or taken) means: run without the guard.
  static Result<InstanceRole> start(const Options& options, std::string_view text, Guard& out);

  bool running() const { return lock_fd_ >= 0; }
  bool listening() const { return listen_fd_ >= 0; }
  int listen_fd() const { return listen_fd_; }
  const std::string& problem() const { return problem_; }

  // Accepts one waiting connection, non-blocking. Answers the connection's descriptor when its peer
  // is of our user, -1 when none waits; a peer of another user is closed at once and -2 answered.
  int accept_peer();

  // Stops listening and gives the lock up: the socket is removed while the lock is still held, so
  // a new instance's socket is never removed by an old one.
  void release();

 private:
  static InstanceRole become_running(int lock_fd, const Options& options, const std::string& socket, Guard& out);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  uid_t uid_ = 0;
  std::string problem_;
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
