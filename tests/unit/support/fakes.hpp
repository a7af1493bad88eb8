#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.hpp"
#include "text/instant.hpp"

namespace mvd::testing {

// A clock that answers the instants it was given, one per reading, repeating the last one.
class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(text::Instant now) : readings_{now} {}
  explicit FixedClock(std::vector<text::Instant> readings) : readings_(std::move(readings)) {}
  text::Instant now_utc() override {
    ++reads_;
    if (next_ + 1 < readings_.size()) return readings_[next_++];
    return readings_.back();
  }
  std::chrono::steady_clock::time_point monotonic_now() override { return {}; }
  int reads() const { return reads_; }

 private:
  std::vector<text::Instant> readings_;
  std::size_t next_ = 0;
  int reads_ = 0;
};

// A random source whose bytes count up from a first one (continuing across calls), so ids and
// sealed files are reproducible.
class CountingRandom : public platform::Random {
 public:
  explicit CountingRandom(std::uint8_t first = 0) : next_(first) {}
  void fill(std::uint8_t* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) out[i] = next_++;
  }

 private:
  std::uint8_t next_;
};

// An environment of the variables given, nothing else.
class MapEnvironment : public platform::Environment {
 public:
  std::map<std::string, std::string> vars;
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> given) : vars(given) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace mvd::testing
