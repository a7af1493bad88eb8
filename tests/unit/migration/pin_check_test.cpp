// A profile migrated as protected from a plain document must open and delete with that
// document's PIN, whatever shape its salt has.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/migration.hpp"
#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* fixture;
  const char* pin;
};
// pin_in_settings carries a salt; the other two carry SHA-256 of "1234" alone.
const Case kCases[] = {{"pin_in_settings.json", "1234"}, {"pin_null_salt.json", "1234"}, {"pin_no_salt.json", "1234"}};

class MigratedPin : public ProfileCommandTest {
 protected:
  // A fresh older layout from the fixture, migrated: the new profile's id.
  std::string migrate(const char* fixture) {
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    fs::copy_file(fs::path(MORVATHDECK_FIXTURES_DIR) / "migration" / fixture, config_dir() / "data.json");
    auto migrated = storage::migrate_profiles();
    EXPECT_TRUE(migrated.ok() && migrated->has_value());
    if (!migrated.ok() || !migrated->has_value()) return {};
    EXPECT_TRUE((*migrated)->has_pin);
    return (*migrated)->id;
  }
  static std::string id_pin(const char* key, const std::string& id, const char* pin) {
    return "{\"" + std::string(key) + "\":\"" + id + "\",\"pin\":\"" + pin + "\"}";
  }
};

TEST_F(MigratedPin, UnlocksWithTheDocumentsPinAndIsSealed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string id = migrate(c.fixture);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(ok("verify_profile_pin", id_pin("profileId", id, "0000")), "false");
    EXPECT_EQ(ok("verify_profile_pin", id_pin("profileId", id, c.pin)), "true");
    EXPECT_EQ(fails("unlock_profile", id_pin("profileId", id, "0000")), quoted("Incorrect PIN"));
    EXPECT_TRUE(file_is_plain(id));  // a wrong PIN changes nothing

    ok("unlock_profile", id_pin("profileId", id, c.pin));
    EXPECT_EQ(ok("has_pin"), "true");
    ASSERT_TRUE(file_is_envelope(id));
    auto envelope = storage::read_encrypted_file(id);
    EXPECT_EQ(envelope->pin_hash, storage::hash_pin(c.pin, envelope->pin_salt).value());

    ok("lock_app");
    EXPECT_EQ(fails("unlock_profile", id_pin("profileId", id, "0000")), quoted("Incorrect PIN"));
    ok("unlock_profile", id_pin("profileId", id, c.pin));
    ok("lock_app");
  }
}

TEST_F(MigratedPin, DeletesWithTheDocumentsPin) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string id = migrate(c.fixture);
    ASSERT_FALSE(id.empty());
    make_profile("Other");  // the only profile cannot be deleted
    EXPECT_EQ(fails("delete_profile", id_pin("id", id, "0000")), quoted("PIN is incorrect"));
    EXPECT_TRUE(fs::exists(data_file(id)));
    EXPECT_EQ(ok("delete_profile", id_pin("id", id, c.pin)), "null");
    EXPECT_FALSE(fs::exists(data_file(id).parent_path()));
    EXPECT_FALSE(registry_has_pin(id).has_value());
  }
}

}  // namespace
}  // namespace mvd::testing
