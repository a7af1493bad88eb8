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
  EXPECT_EQ(idle_seconds_from_millis(0x1FFFFFFFFull), 4294967u);
}

TEST(IdleSeconds, WithoutADisplayTheFallbackOrZero) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  set_idle_fallback({});
  EXPECT_EQ(idle_seconds(), 0u);
  set_idle_fallback([] { return std::optional<std::uint64_t>(61'500); });
  EXPECT_EQ(idle_seconds(), 61u);
  set_idle_fallback([] { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(idle_seconds(), 0u);
  set_idle_fallback({});
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace mvd::platform
