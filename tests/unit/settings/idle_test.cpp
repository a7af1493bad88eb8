/*
 * Checks how idle times in milliseconds become whole seconds, how two sources are combined, and
 * what is answered without a display.
 */
#include "platform/idle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace mvd::platform {
namespace {

TEST(IdleSeconds, WholeSecondsCappedAt32BitMilliseconds) {
  EXPECT_EQ(idle_seconds_from_millis(0), 0u);
  EXPECT_EQ(idle_seconds_from_millis(59'900), 59u);
  EXPECT_EQ(idle_seconds_from_millis(0xFFFFFFFFull), 4294967u);
  // Uncapped, this would give 8589934; the cap holds it at 4294967295 ms, which rounds down to
  // 4294967 s.
  EXPECT_EQ(idle_seconds_from_millis(0x1FFFFFFFFull), 4294967u);
}

TEST(IdleSeconds, TheSmallerOfTheTwoSourcesWhenBothAreKnown) {
  using Ms = std::optional<std::uint64_t>;
  struct Case {
    Ms x11, window, expected;
  };
  // Ms() means unknown, while Ms(0) is a known time and wins over 5000.
  const Case cases[] = {
      {Ms(90'000), Ms(2'000), Ms(2'000)},  // input that reached only the window
      {Ms(1'500), Ms(40'000), Ms(1'500)},  // input elsewhere on the desktop
      {Ms(7'000), Ms(7'000), Ms(7'000)},
      {Ms(0), Ms(5'000), Ms(0)},
      {Ms(30'000), Ms(), Ms(30'000)},
      {Ms(), Ms(12'000), Ms(12'000)},
      {Ms(), Ms(), Ms()},
  };
  for (const Case& c : cases) EXPECT_EQ(least_idle_millis(c.x11, c.window), c.expected);
}

TEST(IdleSeconds, WithoutADisplayTheFallbackOrZero) {
  const char* old = std::getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  set_idle_fallback({});
  EXPECT_EQ(idle_seconds(), 0u);
  set_idle_fallback([] { return std::optional<std::uint64_t>(61'500); });
  EXPECT_EQ(idle_seconds(), 61u);
  set_idle_fallback([] { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(idle_seconds(), 0u);
  // The fallback outlives the test, so it is cleared for whatever runs next.
  set_idle_fallback({});
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace mvd::platform
