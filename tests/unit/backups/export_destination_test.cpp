// An export never lands in the configuration folder: onto the registry, a profile's data file or
// any new name there, by its path or through links (a link to a file there, a link to the folder,
// the profiles folder the user moved away and linked), it is refused with one error and nothing
// is written anywhere; a destination outside still gets its copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

class ExportDestination : public ProfileCommandTest {
 protected:
  void SetUp() override {
    ProfileCommandTest::SetUp();
    other_ = make_profile("Other", "2222");
    own_ = make_profile("Own");
    unlock(own_);
    fs::create_directories(outside());
  }

  fs::path outside() const { return home_.home() / "outside"; }
  fs::path profiles() const { return config_dir() / "profiles"; }

  std::string export_to(const fs::path& destination) { return "{\"destination\":\"" + destination.string() + "\"}"; }
  std::string refused() const {
    return quoted("Backup failed: the destination is inside the configuration folder (" + config_dir().string() +
                  "); nothing was written");
  }

  // Every file under the home folder, links followed, with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> seen;
    for (const auto& e :
         fs::recursive_directory_iterator(home_.home(), fs::directory_options::follow_directory_symlink))
      if (e.is_regular_file()) seen[e.path().string()] = read_file_text(e.path());
    return seen;
  }

  // Each destination is refused and changes no file; then one outside is written.
  void each_refused(const std::vector<std::pair<std::string, std::function<fs::path()>>>& destinations) {
    for (const auto& [name, destination] : destinations) {
      SCOPED_TRACE(name);
      const fs::path place = destination();
      const std::map<std::string, std::string> before = files();
      EXPECT_EQ(fails("export_backup", export_to(place)), refused());
      EXPECT_EQ(files(), before);
    }
    EXPECT_EQ(ok("export_backup", export_to(outside() / "backup.json")), "null");
    EXPECT_EQ(read_file_text(outside() / "backup.json"), read_file_text(data_file(own_)));
  }

  std::string other_;
  std::string own_;
};

TEST_F(ExportDestination, InsideTheConfigurationFolderIsRefused) {
  each_refused({
      {"the registry", [this] { return config_dir() / "profiles.json"; }},
      {"another profile's data file", [this] { return data_file(other_); }},
      {"the profile's own data file", [this] { return data_file(own_); }},
      {"a new name in the configuration folder", [this] { return config_dir() / "new.json"; }},
      {"a new name in the profile's folder", [this] { return profiles() / own_ / "new.json"; }},
      {"a path that climbs back in", [this] { return outside() / ".." / ".config" / "Morvathdeck" / "profiles.json"; }},
      {"a link outside to the registry",
       [this] {
         fs::create_symlink(config_dir() / "profiles.json", outside() / "to-registry");
         return outside() / "to-registry";
       }},
      {"a link outside to another profile's data file",
       [this] {
         fs::create_symlink(data_file(other_), outside() / "to-other");
         return outside() / "to-other";
       }},
      {"a link outside to a new name in the configuration folder",
       [this] {
         fs::create_symlink(config_dir() / "later.json", outside() / "to-later");
         return outside() / "to-later";
       }},
      {"a path through a link outside to the configuration folder",
       [this] {
         fs::create_directory_symlink(config_dir(), outside() / "config");
         return outside() / "config" / "profiles" / other_ / "data.json";
       }},
  });
  // The other profile still opens with its PIN.
  ok("lock_app");
  unlock(other_, "2222");
}

// The user moved the profiles folder to another place and left a link: what is in it is still the
// program's own.
TEST_F(ExportDestination, InsideTheProfilesFolderTheUserMovedIsRefused) {
  ok("lock_app");
  const fs::path moved = home_.home() / "elsewhere";
  fs::rename(profiles(), moved);
  fs::create_directory_symlink(moved, profiles());
  unlock(own_);
  each_refused({
      {"another profile's data file", [&] { return moved / other_ / "data.json"; }},
      {"a new name in the moved folder", [&] { return moved / "new.json"; }},
      {"a new name in the profile's folder", [&] { return moved / own_ / "new.json"; }},
      {"a link outside to another profile's data file",
       [&] {
         fs::create_symlink(moved / other_ / "data.json", outside() / "to-other");
         return outside() / "to-other";
       }},
  });
}

}  // namespace
}  // namespace mvd::testing
