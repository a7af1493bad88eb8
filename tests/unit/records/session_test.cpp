/*
 * Checks how a session record is read from JSON, written back, created and removed from a list.
 * One valid set of members serves as the base; helpers drop, replace or append a member, and the
 * built text goes through deserialize_session, whose outcome is compared as a string. Those read
 * cases form a table run by one parameterised test. The plain tests after it cover health texts,
 * key order, new sessions and removal.
 */
#include "records/session.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace mvd {
namespace {

using namespace test;

// The built text is 177 characters long, so a value of another length here shifts the columns
// expected below.
const Members kSession = {
    {"id", "\"16fd2706-8baf-433b-82eb-8c7fada847da\""},
    {"session_id", "\"abc\""},
    {"label", "\"L\""},
    {"created_at", "\"2025-01-31T09:05:00Z\""},
    {"last_resumed_at", "\"2025-02-01T10:00:00.5+01:00\""},
    {"health", "\"stale\""},
};

class SessionReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SessionReadTest, ReadsOrFailsWithTheExactMessage) {
  EXPECT_EQ(outcome(deserialize_session(GetParam().input)), GetParam().expected);
}

// Belongs to a health string outside the list; null and numbers fail with "expected value"
// instead.
const std::string kHealthVariants = "expected one of `valid`, `stale`, `expired`, `unknown`";

// The column tells where reading stopped. A wrong type is reported at the end of the value:
// label's value follows column 72, so 5 gives 73. A repeated key is reported at the end of that
// key, before its value counts, which is why a second id of null is still a duplicate. With two
// fields missing, label is named before health. A health that is null or a number fails at its
// first character, 170.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionReadTest,
    ::testing::Values(
        ReadCase{"complete", object_text(kSession), "ok"},
        ReadCase{"members_in_any_order", object_text({kSession[5], kSession[0], kSession[4], kSession[1], kSession[3], kSession[2]}), "ok"},
        ReadCase{"missing_id", object_text(without(kSession, "id")), "missing field `id` at line 1 column 132"},
        ReadCase{"missing_health", object_text(without(kSession, "health")), "missing field `health` at line 1 column 159"},
        ReadCase{"missing_label_and_health_names_label",
                 object_text(without(without(kSession, "label"), "health")),
                 "missing field `label` at line 1 column 147"},
        ReadCase{"null_id", object_text(replaced(kSession, "id", "null")),
                 "invalid type: null, expected a string at line 1 column 10"},
        ReadCase{"integer_label", object_text(replaced(kSession, "label", "5")),
                 "invalid type: integer `5`, expected a string at line 1 column 73"},
        ReadCase{"null_last_resumed_at", object_text(replaced(kSession, "last_resumed_at", "null")),
                 "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 134"},
        ReadCase{"boolean_created_at", object_text(replaced(kSession, "created_at", "true")),
                 "invalid type: boolean `true`, expected an RFC 3339 formatted date and time string at line 1 column 93"},
        ReadCase{"created_at_without_offset", object_text(replaced(kSession, "created_at", "\"2025-01-31T09:05:00\"")),
                 "premature end of input at line 1 column 110"},
        ReadCase{"duplicate_label_even_when_equal", object_text(appended(kSession, "label", "\"L\"")),
                 "duplicate field `label` at line 1 column 184"},
        ReadCase{"duplicate_id", object_text(appended(kSession, "id", "null")),
                 "duplicate field `id` at line 1 column 181"},
        ReadCase{"health_capitalised", object_text(replaced(kSession, "health", "\"Stale\"")),
                 "unknown variant `Stale`, " + kHealthVariants + " at line 1 column 176"},
        ReadCase{"health_null", object_text(replaced(kSession, "health", "null")),
                 "expected value at line 1 column 170"},
        ReadCase{"health_number", object_text(replaced(kSession, "health", "1")),
                 "expected value at line 1 column 170"},
        ReadCase{"health_cut_off", "{\"health\":   ", "EOF while parsing a value at line 1 column 13"},
        ReadCase{"unknown_key_skipped", object_text(appended(kSession, "notes", "{\"deep\":[1,2]}")), "ok"},
        ReadCase{"unknown_key_twice_skipped",
                 object_text(appended(appended(kSession, "Label", "1"), "Label", "2")), "ok"},
        ReadCase{"not_an_object", "\"x\"", "invalid type: string \"x\", expected struct Session at line 1 column 3"},
        ReadCase{"array_form_not_read", "[]", "invalid type: sequence, expected struct Session at line 1 column 0"}),
    case_name);

TEST(SessionTest, HealthTextsAndTheirReadingAreExact) {
  EXPECT_EQ(session_health_text(SessionHealth::Valid), "valid");
  EXPECT_EQ(session_health_text(SessionHealth::Stale), "stale");
  EXPECT_EQ(session_health_text(SessionHealth::Expired), "expired");
  EXPECT_EQ(session_health_text(SessionHealth::Unknown), "unknown");
  EXPECT_EQ(session_health_from_text("expired"), SessionHealth::Expired);
  // Matching is case-sensitive, and a text that matches nothing gives no value rather than
  // Unknown.
  EXPECT_EQ(session_health_from_text("Valid"), std::nullopt);
  EXPECT_EQ(serialize_session_health(SessionHealth::Stale), "\"stale\"");
}

TEST(SessionTest, ReadConvertsOffsetsAndWritesEveryKeyInOrderWithoutUnknownKeys) {
  auto read = deserialize_session(object_text(appended(kSession, "notes", "\"x\"")));
  ASSERT_TRUE(read.ok()) << read.error().text;
  // 10:00:00.5 at +01:00 is written as 09:00:00.500Z, while a time in whole seconds gets no
  // fraction. The notes key was accepted on reading but is not kept.
  EXPECT_EQ(serialize_session(*read, JsonForm::Command),
            "{\"id\":\"16fd2706-8baf-433b-82eb-8c7fada847da\",\"session_id\":\"abc\",\"label\":\"L\","
            "\"created_at\":\"2025-01-31T09:05:00Z\",\"last_resumed_at\":\"2025-02-01T09:00:00.500Z\","
            "\"health\":\"stale\"}");
}

TEST(SessionTest, NewSessionSharesOneClockReadingAndRoundTripsToTheNanosecond) {
  // The second reading is far from the first, so taking created_at and last_resumed_at from
  // separate readings would make them differ.
  test::FixedClock clock({{1738314300, 123456700}, {1, 0}});
  test::CountingRandom random;
  Session s = new_session("abc", "", clock, random);
  EXPECT_EQ(clock.reads(), 1);
  // The random bytes count up from 00; the UUID version and variant bits turn byte 06 into 46 and
  // byte 08 into 88.
  EXPECT_EQ(s.id, "00010203-0405-4607-8809-0a0b0c0d0e0f");
  EXPECT_EQ(s.session_id, "abc");
  EXPECT_EQ(s.label, "");
  EXPECT_EQ(s.created_at, (text::Instant{1738314300, 123456700}));
  EXPECT_EQ(s.last_resumed_at, s.created_at);
  EXPECT_EQ(s.health, SessionHealth::Unknown);

  expect_reads_back(s, serialize_session, deserialize_session);
}

TEST(SessionTest, RemoveByIdRemovesEveryMatchAndKeepsOrder) {
  std::vector<Session> list(4);
  list[0].id = "a";
  list[1].id = "b";
  list[2].id = "a";
  list[3].id = "c";
  list[3].session_id = "same";
  // Sessions b and c share a session_id and both stay, so removal goes by id alone.
  list[1].session_id = "same";
  EXPECT_EQ(remove_session_by_id(list, "a"), 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_EQ(list[1].id, "c");
  EXPECT_EQ(remove_session_by_id(list, "A"), 0u);
}

}  // namespace
}  // namespace mvd
