#pragma once

#include <compare>
#include <cstdint>

namespace mvd::text {

// A UTC instant with nanosecond precision: seconds since 1970-01-01T00:00:00Z (may be negative)
// and the nanoseconds within that second (0 to 999,999,999).
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  auto operator<=>(const Instant&) const = default;
  bool operator==(const Instant&) const = default;
};

}  // namespace mvd::text
