/*
 * Pins the version string, so changing kAppVersion means changing this test.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/version.hpp"

TEST(Version, IsTheReleasedOne) { EXPECT_EQ(std::string(mvd::kAppVersion), "1.3.0"); }
