#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "text/instant.hpp"

namespace mvd::platform {

// Time and randomness reach the backend only through these, so tests can fix them. Environment
// serves the variables that a test sets per call (the runtime and temporary folders, the user
// name of a migrated profile); the folders that storage, the transcript lookup and the terminal
// search read (HOME, XDG_CONFIG_HOME, CLAUDE_CONFIG_DIR, PATH) come from getenv where they are
// used, and tests set them for the whole process.

class Clock {
 public:
  virtual ~Clock() = default;
  // The current UTC time; every field set to "now" takes its own reading.
  virtual text::Instant now_utc() = 0;
  // A monotonic reading, for the PIN lockout.
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
};

class Random {
 public:
  virtual ~Random() = default;
  // Fills the buffer from a cryptographically secure source.
  virtual void fill(std::uint8_t* out, std::size_t size) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or none when it is not set.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The real implementations (src/platform/linux/).
Clock& system_clock();
Random& system_random();
Environment& process_environment();

}  // namespace mvd::platform
