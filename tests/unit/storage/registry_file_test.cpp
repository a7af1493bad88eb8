/*
 * Exercises loading and saving the profile registry as a real file below a temporary home. Loading
 * answers with the default registry when the file is missing, empty or unreadable, so a later save
 * could wipe out profiles nobody saw. The tests therefore follow load and save in sequence:
 * unreadable content must be set aside under a timestamped name first, and a readable registry
 * must not lose a profile unless the write names it as deleted. Fixed clocks make the timestamped
 * names predictable.
 */
#include "storage/registry_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace mvd::storage {
namespace {

using testing::mode_of;
using testing::slurp;
using testing::spit;

// 2026-12-15T20:30:00Z
constexpr text::Instant kNow{1797366600, 0};

class RegistryFileTest : public testing::TempHome {
 protected:
  std::filesystem::path registry() const { return config() / "profiles.json"; }

  // One profile on top of the defaults, with last_active_id naming that same profile so that the
  // registry is consistent in itself.
  static ProfilesRegistry sample() {
    ProfilesRegistry registry = default_profiles_registry();
    ProfileMeta meta;
    meta.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    meta.name = "Work";
    meta.color = "#3B82F6";
    meta.created_at = meta.last_used_at = text::Instant{1700000000, 0};
    registry.profiles.push_back(meta);
    registry.last_active_id = meta.id;
    registry.schema_version = 7;
    return registry;
  }

  // Returns bare file names in directory order, which is unspecified, so compare the whole list
  // only when at most one name is expected. The iterator throws if the configuration folder does
  // not exist yet.
  std::vector<std::string> kept_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("profiles.json.unreadable-", 0) == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(RegistryFileTest, MissingOrEmptyFileReadsAsDefaultAndWritesNothing) {
  EXPECT_EQ(load_profiles_registry(), default_profiles_registry());
  EXPECT_FALSE(std::filesystem::exists(config()));
  spit(registry(), "");
  EXPECT_EQ(load_profiles_registry(), default_profiles_registry());
  // Loading must leave the empty file as it is instead of filling in the defaults.
  EXPECT_EQ(slurp(registry()), "");
}

TEST_F(RegistryFileTest, SaveWritesPrivateFileFormAndReadsBack) {
  testing::FixedClock clock(kNow);
  ASSERT_TRUE(save_profiles_registry(sample(), clock).ok());
  EXPECT_EQ(mode_of(config()), 0700u);
  EXPECT_EQ(mode_of(registry()), 0600u);
  EXPECT_EQ(slurp(registry()), *profiles_registry_to_json_pretty(sample()));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(registry())));
  EXPECT_EQ(load_profiles_registry(), sample());
  EXPECT_TRUE(kept_files().empty());
}

TEST_F(RegistryFileTest, XdgConfigHomeIsHonoured) {
  setenv("XDG_CONFIG_HOME", (home() / "xdg").c_str(), 1);
  ASSERT_TRUE(save_profiles_registry(sample()).ok());
  EXPECT_TRUE(std::filesystem::exists(home() / "xdg" / "Morvathdeck" / "profiles.json"));
  EXPECT_EQ(load_profiles_registry(), sample());
}

// A registry that exists but cannot be read is kept beside it before it is first replaced.
TEST_F(RegistryFileTest, UnreadableRegistryIsKeptBeforeItIsReplaced) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The contents fail at different stages: JSON that is cut off, a byte that is not UTF-8, a
  // required field left out, and null where a list belongs.
  const Case cases[] = {
      {"not JSON", "{\"schema_version\": 1, \"profiles\": ["},
      {"not UTF-8", "{\"schema_version\": 1, \"last_active_id\": \"\xff\"}"},
      {"an entry without color",
       "{\"schema_version\": 1, \"profiles\": [{\"id\": \"a\", \"name\": \"n\", \"has_pin\": false, "
       "\"created_at\": \"2025-01-01T00:00:00Z\", \"last_used_at\": \"2025-01-01T00:00:00Z\"}]}"},
      {"profiles null", "{\"schema_version\": 1, \"profiles\": null}"},
  };
  for (const Case& c : cases) {
    // Each case uses the same clock, so a file kept by the previous case would carry the very name
    // expected here.
    std::filesystem::remove_all(config());
    spit(registry(), c.content);
    EXPECT_EQ(load_profiles_registry(), default_profiles_registry()) << c.what;

    testing::FixedClock clock(kNow);
    ASSERT_TRUE(save_profiles_registry(sample(), clock).ok()) << c.what;
    // The suffix is the clock's time in UTC: 1797366600 is 2026-12-15 20:30:00, giving
    // 20261215203000.
    EXPECT_EQ(kept_files(), std::vector<std::string>{"profiles.json.unreadable-20261215203000"}) << c.what;
    EXPECT_EQ(slurp(config() / "profiles.json.unreadable-20261215203000"), c.content) << c.what;
    EXPECT_EQ(load_profiles_registry(), sample()) << c.what;

    // Once the registry reads again, later saves keep nothing more.
    testing::FixedClock later(text::Instant{kNow.seconds + 60, 0});
    // The clock is a minute further on, so a second kept file would get a name of its own and
    // raise the count.
    ASSERT_TRUE(save_profiles_registry(sample(), later).ok());
    EXPECT_EQ(kept_files().size(), 1u) << c.what;
  }
}

TEST_F(RegistryFileTest, EmptyRegistryHoldsNothingToKeep) {
  spit(registry(), "");
  testing::FixedClock clock(kNow);
  ASSERT_TRUE(save_profiles_registry(sample(), clock).ok());
  EXPECT_TRUE(kept_files().empty());
  EXPECT_EQ(load_profiles_registry(), sample());
}

// A registry that reads is never replaced by one rebuilt without it, nor by one that leaves out a
// profile it lists, unless that one is the profile being deleted.
TEST_F(RegistryFileTest, AWriteNeverTakesThePlaceOfMoreProfiles) {
  testing::FixedClock clock(kNow);
  ProfilesRegistry two = sample();
  ProfileMeta other = two.profiles.front();
  other.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  other.name = "Home";
  two.profiles.push_back(other);
  ASSERT_TRUE(save_profiles_registry(two, clock).ok());
  const std::string stored = slurp(registry());
  // Equals the stored registry without its last entry, "Home"; the profile that last_active_id
  // names stays listed.
  ProfilesRegistry one = two;
  one.profiles.pop_back();

  struct Case {
    const char* name;
    ProfilesRegistry next;
    // The flag marks a registry rebuilt without the stored one; the id names the profile being
    // deleted and is empty when there is none.
    RegistryWrite write;
    bool written;
  };
  // The first case is refused although it lists both profiles, because the flag alone decides. The
  // others leave out the id starting 7c9e: naming no id, or the one starting 0f8f, is refused, and
  // only naming 7c9e itself lets the write through.
  for (const Case& c :
       {Case{"rebuilt", two, RegistryWrite{true, {}}, false}, Case{"a profile left out", one, RegistryWrite{}, false},
        Case{"another profile dropped", one, RegistryWrite{false, two.profiles.front().id}, false},
        Case{"the profile dropped", one, RegistryWrite{false, other.id}, true}}) {
    SCOPED_TRACE(c.name);
    // Puts both profiles back, so that no case depends on what the one before it wrote.
    spit(registry(), stored);
    const Status saved = save_profiles_registry(c.next, clock, nullptr, c.write);
    EXPECT_EQ(saved.ok(), c.written);
    if (!c.written) {
      EXPECT_EQ(saved.error(), registry_changed());
      EXPECT_EQ(slurp(registry()), stored);
    } else {
      EXPECT_EQ(load_profiles_registry(), one);
    }
    // The stored file was readable in every case, so nothing is set aside whether the write went
    // through or not.
    EXPECT_TRUE(kept_files().empty());
  }
}

}  // namespace
}  // namespace mvd::storage
