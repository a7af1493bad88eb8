/*
 * Pins down where the storage code puts its files: which of XDG_CONFIG_HOME, HOME and the password
 * database decides the configuration folder, and which profile ids may become a folder below it.
 * Each test adjusts the environment left by the TempHome fixture before it asks for a path.
 */
#include "storage/paths.hpp"

#include <stdlib.h>

#include <string>

#include "temp_home.hpp"

namespace mvd::storage {
namespace {

using PathsTest = testing::TempHome;

TEST_F(PathsTest, ConfigFolderUnderHomeConfig) {
  EXPECT_EQ(config_dir(), home() / ".config" / "Morvathdeck");
  EXPECT_EQ(registry_path(), home() / ".config" / "Morvathdeck" / "profiles.json");
  EXPECT_FALSE(std::filesystem::exists(config_dir()));  // creates nothing
}

TEST_F(PathsTest, AbsoluteXdgConfigHomeWins) {
  setenv("XDG_CONFIG_HOME", (home() / "xdg").c_str(), 1);
  EXPECT_EQ(config_dir(), home() / "xdg" / "Morvathdeck");
}

TEST_F(PathsTest, RelativeOrEmptyXdgConfigHomeIsIgnored) {
  // Taken as given, the relative value would tie the folder to the working directory, and the
  // empty one would leave just "Morvathdeck".
  for (const char* value : {"relative/xdg", ""}) {
    setenv("XDG_CONFIG_HOME", value, 1);
    EXPECT_EQ(config_dir(), home() / ".config" / "Morvathdeck") << value;
  }
}

TEST_F(PathsTest, WithoutHomeThePasswordDatabaseHomeIsUsed) {
  unsetenv("HOME");
  std::filesystem::path dir = config_dir();
  // The account's real home is not known here, so only the shape of the path is checked.
  EXPECT_EQ(dir.filename(), "Morvathdeck");
  EXPECT_EQ(dir.parent_path().filename(), ".config");
  EXPECT_TRUE(dir.is_absolute());
}

TEST_F(PathsTest, ProfileFolderOfAPlainId) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  ASSERT_TRUE(profile_dir(id));
  EXPECT_EQ(*profile_dir(id), config() / "profiles" / id);
  EXPECT_EQ(*profile_data_path(id), config() / "profiles" / id / "data.json");
}

TEST_F(PathsTest, OnlyOnePlainPathComponentNamesAFolder) {
  struct Case { std::string id; bool plain; };
  // The explicit length 3 keeps the NUL byte inside the string; the bare literal would end at "a"
  // and count as plain.
  const Case cases[] = {
      {"abc", true},          {"Café-1", true},      {"...", true},   {".hidden", true},
      {"", false},            {".", false},          {"..", false},   {"a/b", false},
      {"/etc", false},        {"..\\x", false},      {"a\\b", false}, {std::string("a\0b", 3), false},
      {"../../outside", false}, {"x/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_path_component(c.id), c.plain) << c.id;
    EXPECT_EQ(profile_dir(c.id).has_value(), c.plain) << c.id;
    EXPECT_EQ(profile_data_path(c.id).has_value(), c.plain) << c.id;
  }
}

}  // namespace
}  // namespace mvd::storage
