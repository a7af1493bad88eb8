/*
 * Checks the reading and writing of profile entries and of the registry that holds them. One suite
 * reads a single entry, the second reads a registry whose text embeds that same entry, so an edit
 * to the entry moves the columns expected in both. The plain tests compare the written registry
 * with fixtures or a literal and check the creation of an entry with a fake clock and random
 * source.
 */
#include "records/registry.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace mvd {
namespace {

using namespace test;

// The entry's text is 187 bytes long. The expected columns here and in the registry cases are
// counted from it, so a longer value or a moved member changes them.
const Members kMeta = {
    {"id", "\"0f8fad5b-d9cb-469f-a165-70867728950e\""},
    {"name", "\"Work\""},
    {"color", "\"#3B82F6\""},
    {"has_pin", "true"},
    {"created_at", "\"2025-01-01T08:00:00Z\""},
    {"last_used_at", "\"2025-01-01T08:00:00Z\""},
    {"needs_naming", "false"},
};

// Only needs_naming may be left out of an entry, and even then a null or a number in its place is
// an error.
class ProfileMetaReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileMetaReadTest, ReadsOrFailsWithTheExactMessage) {
  EXPECT_EQ(outcome(deserialize_profile_meta(GetParam().input)), GetParam().expected);
}

// An error for a missing field sits one byte before the closing brace. Without color the entry
// loses 18 bytes, counting the comma, so the brace moves from 187 to 169 and the column is 168.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileMetaReadTest,
    ::testing::Values(
        ReadCase{"complete", object_text(kMeta), "ok"},
        ReadCase{"without_needs_naming", object_text(without(kMeta, "needs_naming")), "ok"},
        // required
        ReadCase{"missing_color", object_text(without(kMeta, "color")), "missing field `color` at line 1 column 168"},
        ReadCase{"missing_last_used_at", object_text(without(kMeta, "last_used_at")), "missing field `last_used_at` at line 1 column 148"},
        ReadCase{"null_has_pin", object_text(replaced(kMeta, "has_pin", "null")), "invalid type: null, expected a boolean at line 1 column 91"},
        ReadCase{"integer_name", object_text(replaced(kMeta, "name", "1")), "invalid type: integer `1`, expected a string at line 1 column 53"},
        ReadCase{"duplicate_id", object_text(appended(kMeta, "id", "\"x\"")), "duplicate field `id` at line 1 column 191"},
        // defaulted
        ReadCase{"null_needs_naming", object_text(replaced(kMeta, "needs_naming", "null")), "invalid type: null, expected a boolean at line 1 column 185"},
        ReadCase{"integer_needs_naming", object_text(replaced(kMeta, "needs_naming", "0")), "invalid type: integer `0`, expected a boolean at line 1 column 182"},
        ReadCase{"duplicate_needs_naming", object_text(appended(kMeta, "needs_naming", "true")), "duplicate field `needs_naming` at line 1 column 201"},
        ReadCase{"unknown_key_skipped", object_text(appended(kMeta, "pin", "\"1234\"")), "ok"},
        ReadCase{"not_an_object", "true", "invalid type: boolean `true`, expected struct ProfileMeta at line 1 column 4"}),
    case_name);

// Holds the entry as ready-made JSON, since member values are inserted as raw text. It starts at
// byte 33 of the registry, behind the bracket that opens the array.
const Members kRegistry = {
    {"schema_version", "1"},
    {"profiles", "[" + object_text(kMeta) + "]"},
    {"last_active_id", "\"0f8fad5b-d9cb-469f-a165-70867728950e\""},
};

// The registry treats its three fields differently: schema_version is required, profiles may be
// absent but not null, and last_active_id may be absent or null.
class RegistryReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegistryReadTest, ReadsOrFailsWithTheExactMessage) {
  EXPECT_EQ(outcome(deserialize_profiles_registry(GetParam().input)), GetParam().expected);
}

// One bad entry fails the whole registry; it is not dropped from the list. In that case the first
// entry ends at byte 219, a comma follows, and the second entry lacks color, which is reported at
// its byte 168, so the column is 220 + 168 = 388.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryReadTest,
    ::testing::Values(
        ReadCase{"complete", object_text(kRegistry), "ok"},
        // required
        ReadCase{"missing_schema_version", object_text(without(kRegistry, "schema_version")), "missing field `schema_version` at line 1 column 257"},
        ReadCase{"null_schema_version", object_text(replaced(kRegistry, "schema_version", "null")), "invalid type: null, expected u32 at line 1 column 22"},
        ReadCase{"string_schema_version", object_text(replaced(kRegistry, "schema_version", "\"1\"")), "invalid type: string \"1\", expected u32 at line 1 column 21"},
        ReadCase{"duplicate_schema_version", object_text(appended(kRegistry, "schema_version", "1")), "duplicate field `schema_version` at line 1 column 293"},
        // defaulted
        ReadCase{"missing_profiles", object_text(without(kRegistry, "profiles")), "ok"},
        ReadCase{"null_profiles", object_text(replaced(kRegistry, "profiles", "null")), "invalid type: null, expected a sequence at line 1 column 35"},
        ReadCase{"object_profiles", object_text(replaced(kRegistry, "profiles", "{}")), "invalid type: map, expected a sequence at line 1 column 31"},
        ReadCase{"duplicate_profiles", object_text(appended(kRegistry, "profiles", "[]")), "duplicate field `profiles` at line 1 column 287"},
        ReadCase{"broken_entry_fails_registry", object_text(replaced(kRegistry, "profiles", "[" + object_text(kMeta) + "," + object_text(without(kMeta, "color")) + "]")), "missing field `color` at line 1 column 388"},
        // optional
        ReadCase{"missing_last_active_id", object_text(without(kRegistry, "last_active_id")), "ok"},
        ReadCase{"null_last_active_id", object_text(replaced(kRegistry, "last_active_id", "null")), "ok"},
        ReadCase{"integer_last_active_id", object_text(replaced(kRegistry, "last_active_id", "3")), "invalid type: integer `3`, expected a string at line 1 column 239"},
        ReadCase{"duplicate_last_active_id", object_text(appended(kRegistry, "last_active_id", "null")), "duplicate field `last_active_id` at line 1 column 293"},
        ReadCase{"not_an_object", "[]", "invalid type: sequence, expected struct ProfilesRegistry at line 1 column 0"}),
    case_name);

// Must stay in step with full_registry.json. The two profiles differ in both flags, and one time
// has half a second, so the fixture covers whole and fractional times as well as a non-ASCII name.
ProfilesRegistry full_registry() {
  ProfilesRegistry reg;
  reg.profiles.push_back({"0f8fad5b-d9cb-469f-a165-70867728950e", "Work", "#3B82F6", true, {1735718400, 0},
                          {1740910272, 500000000}, false});
  reg.profiles.push_back({"c9bf9e57-1685-4c89-bafb-ff5af830be8a", "Zoë", "#EF4444", false, {1735804800, 0},
                          {1735804800, 0}, true});
  reg.last_active_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  return reg;
}

TEST(RegistryTest, DefaultAndFullRegistryAreWrittenByteExactAndReadBackEqual) {
  // A default set in only one of the two, the factory function or the member initializers, would
  // fail here.
  EXPECT_EQ(default_profiles_registry(), ProfilesRegistry{});
  auto text = profiles_registry_to_json_pretty(default_profiles_registry());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, test::read_fixture("default_registry.json"));

  const std::string fixture = test::read_fixture("full_registry.json");
  auto full = profiles_registry_to_json_pretty(full_registry());
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, fixture);
  // Reads the fixture itself, so the reader is tested on the stored text independently of the
  // writer's result above.
  auto back = deserialize_profiles_registry(fixture);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, full_registry());
}

TEST(RegistryTest, MissingValuesAreWrittenBackInFullAndUnknownKeysDropped) {
  // Unknown keys stand on both levels, `extra` in the registry and `x` in the entry, and neither
  // may appear in the text written below.
  auto read = deserialize_profiles_registry(
      "{\"schema_version\":7,\"extra\":true,\"profiles\":[" + object_text(appended(without(kMeta, "needs_naming"), "x", "1")) + "]}");
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->schema_version, 7u);
  EXPECT_FALSE(read->last_active_id.has_value());
  // `at` throws if the entry was not read, where an index would run past the end of the list.
  EXPECT_FALSE(read->profiles.at(0).needs_naming);
  auto text = profiles_registry_to_json_pretty(*read);
  ASSERT_TRUE(text.ok());
  // The missing last_active_id is written as null and the missing needs_naming as false, so a
  // written registry names each field even when the text it came from did not.
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema_version\": 7,\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "      \"name\": \"Work\",\n"
            "      \"color\": \"#3B82F6\",\n"
            "      \"has_pin\": true,\n"
            "      \"created_at\": \"2025-01-01T08:00:00Z\",\n"
            "      \"last_used_at\": \"2025-01-01T08:00:00Z\",\n"
            "      \"needs_naming\": false\n"
            "    }\n"
            "  ],\n"
            "  \"last_active_id\": null\n"
            "}");
}

TEST(RegistryTest, NewEntrySharesOneClockReadingAndHasACommandForm) {
  // The second reading is five seconds after the epoch, far from the first, so a second call to
  // the clock could not pass as the same moment.
  test::FixedClock clock({{1735718400, 0}, {5, 0}});
  test::CountingRandom random;
  ProfileMeta meta = new_profile_meta("Default", "#3B82F6", false, true, clock, random);
  // One reading serves both times, so a new entry has been created and last used at exactly the
  // same instant.
  EXPECT_EQ(clock.reads(), 1);
  EXPECT_EQ(meta.created_at, meta.last_used_at);
  // 1735718400 is 2025-01-01T08:00:00Z and is written without a fraction, because its nanoseconds
  // are zero. In the id, byte 06 becomes 46 and byte 08 becomes 88 through the UUID version and
  // variant bits.
  EXPECT_EQ(serialize_profile_metas({meta}, JsonForm::Command),
            "[{\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\",\"name\":\"Default\",\"color\":\"#3B82F6\","
            "\"has_pin\":false,\"created_at\":\"2025-01-01T08:00:00Z\",\"last_used_at\":\"2025-01-01T08:00:00Z\","
            "\"needs_naming\":true}]");
  // A single entry is written as a bare object, not as a list of one.
  EXPECT_EQ(serialize_profile_meta(meta, JsonForm::Command).front(), '{');
}

}  // namespace
}  // namespace mvd
