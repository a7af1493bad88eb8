/*
 * Checks how a reference link is read from JSON, created, written and removed from a list. The
 * read cases edit one valid member list and compare the outcome with "ok" or the full error text.
 * The plain tests look at the resulting values: defaults after a sparse read, texts kept as given
 * for a new link, and the order left after a removal. Clock and random source are passed in as
 * fakes, so ids and times can be predicted.
 */
#include "records/reference_link.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace mvd {
namespace {

using namespace test;

// The expected columns depend on the order and length of these members. The value of url starts at
// byte 67, for example, so a null there ends at column 70.
const Members kLink = {
    {"id", "\"6ba7b810-9dad-41d1-80b4-00c04fd430c8\""},
    {"label", "\"Docs\""},
    {"url", "\"https://example.com\""},
    {"username", "\"me\""},
    {"password", "\"pw\""},
    {"other", "\"o\""},
    {"favorite", "true"},
    {"created_at", "\"2025-01-31T09:05:00Z\""},
};

// Picks members by position: id, label, url and created_at. Reordering the list above would
// silently select others.
const Members kRequiredOnly = {kLink[0], kLink[1], kLink[2], kLink[7]};

class LinkReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LinkReadTest, ReadsOrFailsWithTheExactMessage) {
  EXPECT_EQ(outcome(deserialize_reference_link(GetParam().input)), GetParam().expected);
}

// With several fields missing, the error names the first in field order: label, not created_at.
// Username, password, other and favorite may be absent, but null fails. Key names are
// case-sensitive, so `URL` is skipped and url counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkReadTest,
    ::testing::Values(
        ReadCase{"complete", object_text(kLink), "ok"},
        ReadCase{"required_only", object_text(kRequiredOnly), "ok"},
        // required
        ReadCase{"missing_created_at", object_text(without(kLink, "created_at")), "missing field `created_at` at line 1 column 147"},
        ReadCase{"missing_label_and_created_at_names_label",
                 object_text(without(without(kLink, "label"), "created_at")), "missing field `label` at line 1 column 132"},
        ReadCase{"null_url", object_text(replaced(kLink, "url", "null")), "invalid type: null, expected a string at line 1 column 70"},
        ReadCase{"array_label", object_text(replaced(kLink, "label", "[]")), "invalid type: sequence, expected a string at line 1 column 53"},
        ReadCase{"duplicate_id", object_text(appended(kLink, "id", "\"x\"")), "duplicate field `id` at line 1 column 188"},
        // defaulted
        ReadCase{"null_username", object_text(replaced(kLink, "username", "null")), "invalid type: null, expected a string at line 1 column 103"},
        ReadCase{"integer_other", object_text(replaced(kLink, "other", "0")), "invalid type: integer `0`, expected a string at line 1 column 129"},
        ReadCase{"null_favorite", object_text(replaced(kLink, "favorite", "null")), "invalid type: null, expected a boolean at line 1 column 147"},
        ReadCase{"string_favorite", object_text(replaced(kLink, "favorite", "\"true\"")), "invalid type: string \"true\", expected a boolean at line 1 column 149"},
        ReadCase{"duplicate_password_even_when_equal", object_text(appended(kLink, "password", "\"pw\"")), "duplicate field `password` at line 1 column 194"},
        ReadCase{"duplicate_favorite", object_text(appended(kLink, "favorite", "false")), "duplicate field `favorite` at line 1 column 194"},
        // unknown keys
        ReadCase{"unknown_key_skipped", object_text(appended(kLink, "notes", "[null]")), "ok"},
        ReadCase{"wrong_case_key_skipped_so_url_missing", object_text(appended(without(kLink, "url"), "URL", "\"a\"")), "missing field `url` at line 1 column 165"},
        ReadCase{"not_an_object", "null", "invalid type: null, expected struct ReferenceLink at line 1 column 4"}),
    case_name);

TEST(ReferenceLinkTest, DefaultsApplyAndEveryKeyIsWrittenBackInOrder) {
  // The added notes key is unknown to links and must not come back in the written text.
  auto read = deserialize_reference_link(object_text(appended(kRequiredOnly, "notes", "\"gone\"")));
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->username, "");
  EXPECT_EQ(read->password, "");
  EXPECT_EQ(read->other, "");
  EXPECT_FALSE(read->favorite);
  EXPECT_EQ(serialize_reference_link(*read, JsonForm::Command),
            "{\"id\":\"6ba7b810-9dad-41d1-80b4-00c04fd430c8\",\"label\":\"Docs\",\"url\":\"https://example.com\","
            "\"username\":\"\",\"password\":\"\",\"other\":\"\",\"favorite\":false,\"created_at\":\"2025-01-31T09:05:00Z\"}");
}

TEST(ReferenceLinkTest, NewLinkKeepsTextsUnchangedAndRoundTrips) {
  test::FixedClock clock(text::Instant{1700000000, 999999999});
  test::CountingRandom random(0x10);
  ReferenceLink link = new_reference_link(" Label ", "", "u", "p\"w", "line\nbreak", clock, random);
  // The random bytes start at 0x10. Setting the UUID version and variant bits turns 16 into 46 and
  // 18 into 98.
  EXPECT_EQ(link.id, "10111213-1415-4617-9819-1a1b1c1d1e1f");
  EXPECT_EQ(link.label, " Label ");
  EXPECT_EQ(link.url, "");
  EXPECT_EQ(link.password, "p\"w");
  EXPECT_FALSE(link.favorite);
  EXPECT_EQ(link.created_at, (text::Instant{1700000000, 999999999}));
  // Runs through both the File and the Command form, so the quote, the line break and the
  // nine-digit fraction must survive each.
  expect_reads_back(link, serialize_reference_link, deserialize_reference_link);
}

TEST(ReferenceLinkTest, RemoveByIdRemovesEveryMatchAndKeepsOrder) {
  std::vector<ReferenceLink> links(3);
  // Two matches around a survivor show that removal does not stop at the first one.
  links[0].id = "x";
  links[1].id = "y";
  links[2].id = "x";
  EXPECT_EQ(remove_link_by_id(links, "x"), 2u);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].id, "y");
}

}  // namespace
}  // namespace mvd
