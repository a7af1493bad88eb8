#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mvd::storage::testing {

// A fresh temporary HOME for one test, with XDG_CONFIG_HOME unset; the previous values come back
// afterwards.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = get("HOME");
    saved_xdg_ = get("XDG_CONFIG_HOME");
    std::string pattern = (std::filesystem::temp_directory_path() / "mvd-storage-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_xdg_);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config() const { return home_ / ".config" / "Morvathdeck"; }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }

  std::filesystem::path home_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_xdg_;
};

}  // namespace mvd::storage::testing
