/*
 * Implements the clock, random and environment interfaces on top of Linux and C library calls.
 * Each accessor at the end hands out a reference to one function-local static, built on first use,
 * so callers share it and never own it. The three classes hold no state of their own.
 */
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/services.hpp"

namespace mvd::platform {

namespace {

class SystemClock final : public Clock {
 public:
  text::Instant now_utc() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return text::Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
  }
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
};

class SystemRandom final : public Random {
 public:
  void fill(std::uint8_t* out, std::size_t size) override {
    while (size > 0) {
      // May return fewer bytes than asked, so the loop moves on by n: 300 wanted and 256 given
      // leaves 44 for the next round.
      const ssize_t n = getrandom(out, size, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Without a secure source no key, salt or identifier can be made safely.
        std::abort();
      }
      out += n;
      size -= static_cast<std::size_t>(n);
    }
  }
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Random& system_random() {
  static SystemRandom random;
  return random;
}

Environment& process_environment() {
  static ProcessEnvironment env;
  return env;
}

}  // namespace mvd::platform
