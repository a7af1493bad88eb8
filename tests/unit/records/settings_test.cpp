/*
 * Checks how the settings record is read from JSON and written in its compact and indented forms.
 * The read cases alter one valid set of members and compare the outcome of deserialize_settings
 * with "ok" or the exact message. The plain tests then look at the values themselves: what a
 * missing key becomes, and what is written for a field without a value.
 */
#include "records/settings.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace mvd {
namespace {

using namespace test;

// The timeout and the intro flag differ from their defaults of 5 and true, so the written form
// shows that they were really read.
const Members kSettings = {
    {"pin_hash", "\"h\""},
    {"pin_salt", "\"s\""},
    {"pin_length", "4"},
    {"lock_timeout_minutes", "10"},
    {"show_intro_on_launch", "false"},
};

class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReadTest, ReadsOrFailsWithTheExactMessage) {
  EXPECT_EQ(outcome(deserialize_settings(GetParam().input)), GetParam().expected);
}

// The pin fields may be null, but the timeout and the intro flag may not: they can be left out,
// yet a null is a type error. A null still counts as the key's first appearance, so a later
// pin_hash is a duplicate even though no hash is held. 4294967296 is one more than 32 bits can
// hold and is refused, not wrapped to 0; 5.0 is refused although it is a whole number.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReadTest,
    ::testing::Values(
        ReadCase{"complete", object_text(kSettings), "ok"},
        ReadCase{"empty_object", "{}", "ok"},
        // optional
        ReadCase{"null_pin_hash", object_text(replaced(kSettings, "pin_hash", "null")), "ok"},
        ReadCase{"integer_pin_salt", object_text(replaced(kSettings, "pin_salt", "16")), "invalid type: integer `16`, expected a string at line 1 column 29"},
        ReadCase{"string_pin_length", object_text(replaced(kSettings, "pin_length", "\"4\"")), "invalid type: string \"4\", expected u32 at line 1 column 47"},
        ReadCase{"duplicate_pin_salt_even_when_equal", object_text(appended(kSettings, "pin_salt", "\"s\"")), "duplicate field `pin_salt` at line 1 column 111"},
        ReadCase{"duplicate_pin_hash_after_null", object_text(appended(replaced(kSettings, "pin_hash", "null"), "pin_hash", "\"h\"")), "duplicate field `pin_hash` at line 1 column 112"},
        // defaulted
        ReadCase{"null_lock_timeout", object_text(replaced(kSettings, "lock_timeout_minutes", "null")), "invalid type: null, expected u32 at line 1 column 73"},
        ReadCase{"negative_lock_timeout", object_text(replaced(kSettings, "lock_timeout_minutes", "-1")), "invalid value: integer `-1`, expected u32 at line 1 column 71"},
        ReadCase{"too_large_lock_timeout", object_text(replaced(kSettings, "lock_timeout_minutes", "4294967296")), "invalid value: integer `4294967296`, expected u32 at line 1 column 79"},
        ReadCase{"fraction_lock_timeout", object_text(replaced(kSettings, "lock_timeout_minutes", "5.0")), "invalid type: floating point `5.0`, expected u32 at line 1 column 72"},
        ReadCase{"null_show_intro", object_text(replaced(kSettings, "show_intro_on_launch", "null")), "invalid type: null, expected a boolean at line 1 column 99"},
        ReadCase{"duplicate_show_intro", object_text(appended(kSettings, "show_intro_on_launch", "true")), "duplicate field `show_intro_on_launch` at line 1 column 123"},
        ReadCase{"string_is_not_settings", "\"x\"", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
        ReadCase{"null_is_not_settings", "null", "invalid type: null, expected struct Settings at line 1 column 4"}),
    case_name);

TEST(SettingsTest, MissingKeysTakeTheirDefaults) {
  auto empty = deserialize_settings("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, default_settings());
  EXPECT_EQ(default_settings(), Settings{});
  EXPECT_EQ(default_settings().lock_timeout_minutes, 5u);
  EXPECT_TRUE(default_settings().show_intro_on_launch);

  // Zero is a value of its own and must not be mistaken for a missing key, which would give 5.
  auto zero = deserialize_settings("{\"lock_timeout_minutes\":0}");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->lock_timeout_minutes, 0u);

  // A camel-case key names no field.
  auto camel = deserialize_settings("{\"lockTimeoutMinutes\":9}");
  ASSERT_TRUE(camel.ok());
  // The unmatched key is skipped without an error, so the timeout keeps its default instead of 9.
  EXPECT_EQ(camel->lock_timeout_minutes, 5u);
}

TEST(SettingsTest, WritesEveryKeyInOrderWithNullForNone) {
  // Fields without a value are written as null, not left out, so the set of keys stays the same.
  EXPECT_EQ(serialize_settings(default_settings(), JsonForm::Command),
            "{\"pin_hash\":null,\"pin_salt\":null,\"pin_length\":null,\"lock_timeout_minutes\":5,"
            "\"show_intro_on_launch\":true}");
  auto read = deserialize_settings(object_text(appended(kSettings, "extra", "1")));
  ASSERT_TRUE(read.ok());
  // The file form indents by two spaces and ends at the closing brace, with no line break after
  // it.
  EXPECT_EQ(serialize_settings(*read, JsonForm::File),
            "{\n  \"pin_hash\": \"h\",\n  \"pin_salt\": \"s\",\n  \"pin_length\": 4,\n"
            "  \"lock_timeout_minutes\": 10,\n  \"show_intro_on_launch\": false\n}");
}

}  // namespace
}  // namespace mvd
