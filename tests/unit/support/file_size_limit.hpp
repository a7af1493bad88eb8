#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstddef>

namespace mvd::testing {

// Makes every write that would take a file of this process (and of children started meanwhile)
// past `bytes` fail with EFBIG ("File too large (os error 27)"), until unblock() or the end of
// the scope. Saves then fail at their temporary file, whatever its name, and the target keeps its
// content; the tests run as root, for whom no file mode can forbid a write. Writes to pipes are
// not limited.
class FileSizeLimit {
 public:
  FileSizeLimit() = default;
  explicit FileSizeLimit(rlim_t bytes) { block(bytes); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { unblock(); }

  void block(rlim_t bytes = 0) {
    if (!active_) {
      getrlimit(RLIMIT_FSIZE, &saved_);
      // The signal would end the process; ignored, the write fails with EFBIG instead.
      saved_handler_ = signal(SIGXFSZ, SIG_IGN);
      active_ = true;
    }
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }

  void unblock() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
    active_ = false;
  }

 private:
  bool active_ = false;
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace mvd::testing
