/*
 * Gives storage tests a fixture that points the process's HOME at a new directory before each test
 * and deletes that directory with its contents afterwards.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/saved_variable.hpp"

namespace mvd::storage::testing {

// A fresh temporary HOME for one test, with XDG_CONFIG_HOME unset; the previous values come back
// afterwards.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvd-storage-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards; on failure the
    // assertion leaves SetUp with HOME unchanged.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  void TearDown() override {
    saved_home_.restore();
    saved_xdg_.restore();
    // With an error code, a failed removal neither throws nor fails the test.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config() const { return home_ / ".config" / "Morvathdeck"; }

 private:
  std::filesystem::path home_;
  ::mvd::testing::SavedVariable saved_home_{"HOME"};
  ::mvd::testing::SavedVariable saved_xdg_{"XDG_CONFIG_HOME"};
};

}  // namespace mvd::storage::testing
