/*
 * Checks how project records and the whole application document are read from JSON and written
 * back. Two parameterized suites feed small edits of a valid text to the readers, and the plain
 * tests compare written text byte by byte with fixtures or literals. Input runs from a member list
 * through the shared helpers to a JSON string, then through a deserializer to `outcome`, which
 * folds the result into "ok" or the error text. Two of the plain tests share `full_document`,
 * which builds a new value on each call, so a test can change what it gets without affecting
 * another.
 */
#include "records/project.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace mvd {
namespace {

using namespace test;

// Member order and value lengths count here, because the expected columns of the read cases are
// byte positions in the text built from this list. "Café" takes seven bytes with its quotes, since
// é is two bytes in UTF-8, and so the value of favorite starts at byte 75, not 74. Adding, moving
// or lengthening a member shifts the column of a case whose error lies behind it.
const Members kProject = {
    {"id", "\"p1\""},
    {"name", "\"Café\""},
    {"folder_path", "\"/w\""},
    {"description", "\"d\""},
    {"favorite", "false"},
    {"notes", "\"n\""},
    {"skip_permissions", "true"},
    {"model", "\"opus\""},
    {"max_turns", "3"},
    {"color", "\"#fff\""},
    {"created_at", "\"2025-03-01T10:00:00Z\""},
    {"updated_at", "\"2025-03-01T10:00:00Z\""},
    {"last_launched_at", "\"2025-03-02T10:00:00Z\""},
    {"sessions", "[]"},
    {"links", "[]"},
};

// Without the five keys that may be left out.
const Members kProjectMinimal = without(
    without(without(without(without(kProject, "skip_permissions"), "model"), "max_turns"), "color"),
    "last_launched_at");

// The cases sort the fields into three groups. Required ones must be present, skip_permissions may
// be absent but fails on null, and model, max_turns, color and last_launched_at accept both
// absence and null. A null still counts as an occurrence, so a second model after a null one is a
// duplicate.
class ProjectReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProjectReadTest, ReadsOrFailsWithTheExactMessage) {
  // A repeated key is reported at its closing quote, so its value has no part in the position. For
  // the second notes, 298 bytes come first, then a comma and the seven bytes of the quoted key,
  // which gives column 306.
  EXPECT_EQ(outcome(deserialize_project(GetParam().input)), GetParam().expected);
}

// A wrong scalar is reported at its last byte: null for id fills bytes 7 to 10, so column 10. A
// wrong array or object is reported just before its opening bracket, so an object for links gives
// 296, the byte of the colon. A missing field is noticed at the closing brace and reported one
// byte before it: the full text has 299 bytes, leaving out links with its comma saves 11, the
// brace lands on 288 and the column is 287.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectReadTest,
    ::testing::Values(
        ReadCase{"complete", object_text(kProject), "ok"},
        ReadCase{"minimal", object_text(kProjectMinimal), "ok"},
        ReadCase{"optional_fields_null", object_text(replaced(replaced(replaced(replaced(kProject, "model", "null"), "max_turns", "null"), "color", "null"), "last_launched_at", "null")), "ok"},
        // required
        ReadCase{"missing_name_and_notes_names_name",
                 object_text(without(without(kProject, "name"), "notes")), "missing field `name` at line 1 column 271"},
        ReadCase{"missing_links", object_text(without(kProject, "links")), "missing field `links` at line 1 column 287"},
        ReadCase{"null_id", object_text(replaced(kProject, "id", "null")), "invalid type: null, expected a string at line 1 column 10"},
        ReadCase{"integer_favorite", object_text(replaced(kProject, "favorite", "1")), "invalid type: integer `1`, expected a boolean at line 1 column 75"},
        ReadCase{"null_sessions", object_text(replaced(kProject, "sessions", "null")), "invalid type: null, expected a sequence at line 1 column 289"},
        ReadCase{"object_links", object_text(replaced(kProject, "links", "{}")), "invalid type: map, expected a sequence at line 1 column 296"},
        ReadCase{"null_created_at", object_text(replaced(kProject, "created_at", "null")), "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 177"},
        ReadCase{"created_at_without_offset", object_text(replaced(kProject, "created_at", "\"2025-03-01T10:00:00\"")), "premature end of input at line 1 column 194"},
        ReadCase{"created_at_blank_separator", object_text(replaced(kProject, "created_at", "\"2025-03-01 10:00:00Z\"")), "ok"},
        ReadCase{"created_at_lower_case_utc", object_text(replaced(kProject, "created_at", "\"2025-03-01t10:00:00utc\"")), "ok"},
        ReadCase{"duplicate_notes", object_text(appended(kProject, "notes", "\"n\"")), "duplicate field `notes` at line 1 column 306"},
        ReadCase{"wrong_case_name_is_skipped", object_text(appended(without(kProject, "name"), "Name", "\"x\"")), "missing field `name` at line 1 column 294"},
        // defaulted
        ReadCase{"null_skip_permissions", object_text(replaced(kProject, "skip_permissions", "null")), "invalid type: null, expected a boolean at line 1 column 115"},
        ReadCase{"string_skip_permissions", object_text(replaced(kProject, "skip_permissions", "\"yes\"")), "invalid type: string \"yes\", expected a boolean at line 1 column 116"},
        ReadCase{"duplicate_skip_permissions", object_text(appended(kProject, "skip_permissions", "true")), "duplicate field `skip_permissions` at line 1 column 317"},
        // optional
        ReadCase{"null_model_then_model_again", object_text(appended(replaced(kProject, "model", "null"), "model", "\"x\"")), "duplicate field `model` at line 1 column 304"},
        ReadCase{"boolean_model", object_text(replaced(kProject, "model", "false")), "invalid type: boolean `false`, expected a string at line 1 column 129"},
        ReadCase{"max_turns_largest", object_text(replaced(kProject, "max_turns", "4294967295")), "ok"},
        ReadCase{"max_turns_too_large", object_text(replaced(kProject, "max_turns", "4294967296")), "invalid value: integer `4294967296`, expected u32 at line 1 column 153"},
        ReadCase{"max_turns_negative", object_text(replaced(kProject, "max_turns", "-1")), "invalid value: integer `-1`, expected u32 at line 1 column 145"},
        ReadCase{"max_turns_fraction", object_text(replaced(kProject, "max_turns", "12.5")), "invalid type: floating point `12.5`, expected u32 at line 1 column 147"},
        ReadCase{"max_turns_exponent", object_text(replaced(kProject, "max_turns", "1e3")), "invalid type: floating point `1000.0`, expected u32 at line 1 column 146"},
        ReadCase{"integer_last_launched_at", object_text(replaced(kProject, "last_launched_at", "7")), "invalid type: integer `7`, expected an RFC 3339 formatted date and time string at line 1 column 252"},
        ReadCase{"duplicate_color", object_text(appended(kProject, "color", "null")), "duplicate field `color` at line 1 column 306"},
        // unknown keys, nested failures
        ReadCase{"unknown_key_twice_skipped", object_text(appended(appended(kProject, "x", "1"), "x", "{}")), "ok"},
        ReadCase{"failed_session_fails_project", object_text(replaced(kProject, "sessions", "[{}]")), "missing field `id` at line 1 column 287"},
        ReadCase{"failed_link_fails_project", object_text(replaced(kProject, "links", "[1]")), "invalid type: integer `1`, expected struct ReferenceLink at line 1 column 298"},
        ReadCase{"not_an_object", "[]", "invalid type: sequence, expected struct Project at line 1 column 0"}),
    case_name);

// Adds only the braces and neither checks nor escapes the members, so a caller writes the commas
// itself and can build duplicate keys or wrong values on purpose.
std::string document(const std::string& members) { return "{" + members + "}"; }
// An empty object is enough for settings to be read. In the duplicate case the first copy ends at
// byte 47, a comma follows, and the ten bytes of the second key end at column 58.
const std::string kSettingsMember = "\"settings\":{}";

// The document has its own rules: schema_version and projects must be present, while settings may
// be absent but not null. Version 7 is read as readily as version 1.
class AppDataReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AppDataReadTest, ReadsOrFailsWithTheExactMessage) {
  EXPECT_EQ(outcome(deserialize_app_data(GetParam().input)), GetParam().expected);
  // The byte entry point follows the same rules.
  const std::string& in = GetParam().input;
  // The vector must outlive the read call, because the span only points into it.
  std::vector<std::uint8_t> bytes(in.begin(), in.end());
  // For the empty case this passes a span of length zero, which must give the same end-of-input
  // error at column 0 as the empty string.
  EXPECT_EQ(outcome(deserialize_app_data(std::span<const std::uint8_t>(bytes))), GetParam().expected);
}

// A nested failure is placed in the whole document: 32 bytes precede the project, and its null
// favorite ends at the project's byte 78, so the column is 110. A line break after the closing
// brace is accepted, but an x there fails at column 35, right behind the 34 bytes of the object. A
// leading byte order mark is not skipped and fails at column 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataReadTest,
    ::testing::Values(
        ReadCase{"complete", document("\"schema_version\":1,\"projects\":[]," + kSettingsMember), "ok"},
        ReadCase{"without_settings", document("\"schema_version\":7,\"projects\":[]"), "ok"},
        ReadCase{"followed_by_line_break", document("\"schema_version\":1,\"projects\":[]") + "\n", "ok"},
        ReadCase{"missing_schema_version", document("\"projects\":[]"), "missing field `schema_version` at line 1 column 14"},
        ReadCase{"missing_projects", document("\"schema_version\":1"), "missing field `projects` at line 1 column 19"},
        ReadCase{"null_schema_version", document("\"schema_version\":null,\"projects\":[]"), "invalid type: null, expected u32 at line 1 column 22"},
        ReadCase{"string_schema_version", document("\"schema_version\":\"1\",\"projects\":[]"), "invalid type: string \"1\", expected u32 at line 1 column 21"},
        ReadCase{"null_projects", document("\"schema_version\":1,\"projects\":null"), "invalid type: null, expected a sequence at line 1 column 35"},
        ReadCase{"null_settings", document("\"schema_version\":1,\"projects\":[],\"settings\":null"), "invalid type: null, expected struct Settings at line 1 column 49"},
        ReadCase{"string_settings", document("\"schema_version\":1,\"projects\":[],\"settings\":\"x\""), "invalid type: string \"x\", expected struct Settings at line 1 column 48"},
        ReadCase{"duplicate_schema_version", document("\"schema_version\":1,\"schema_version\":1,\"projects\":[]"), "duplicate field `schema_version` at line 1 column 36"},
        ReadCase{"duplicate_settings", document("\"schema_version\":1,\"projects\":[]," + kSettingsMember + "," + kSettingsMember), "duplicate field `settings` at line 1 column 58"},
        ReadCase{"failed_project_fails_document", document("\"schema_version\":1,\"projects\":[" + object_text(replaced(kProject, "favorite", "null")) + "]"), "invalid type: null, expected a boolean at line 1 column 110"},
        ReadCase{"not_an_object", "1", "invalid type: integer `1`, expected struct AppData at line 1 column 1"},
        ReadCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"trailing_characters", document("\"schema_version\":1,\"projects\":[]") + "x", "trailing characters at line 1 column 35"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + document("\"schema_version\":1,\"projects\":[]"), "expected value at line 1 column 1"}),
    case_name);

TEST(AppDataTest, DefaultDocumentIsWrittenByteExact) {
  auto text = app_data_to_json_pretty(default_app_data());
  ASSERT_TRUE(text.ok());
  // A fixture that cannot be opened comes back as empty text and so fails this comparison. It is
  // read in binary mode, so line endings count as well.
  EXPECT_EQ(*text, test::read_fixture("default_data.json"));
  auto back = deserialize_app_data(*text);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, default_app_data());
  // Ties the factory function to the member defaults of AppData, so a default changed in only one
  // of the two places shows up here.
  EXPECT_EQ(default_app_data(), AppData{});
}

// Collects values that are hard to write correctly, such as quotes, backslashes, a tab, a control
// character, non-ASCII letters and empty strings. It must stay in step with full_data.json, which
// is compared with its written form. The clone test also relies on the first session's label and
// on the single link.
AppData full_document() {
  AppData data;
  Project p;
  p.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  p.name = "Café";
  p.folder_path = "C:\\work\\café \"one\"";
  p.description = "Line one\nLine two\ttabbed";
  p.favorite = true;
  // A hex escape in C++ takes as many hex digits as follow, so the space after 01 is what ends it.
  // JSON does not allow this control character raw inside a string, so the writer has to escape
  // it.
  p.notes = "ctl\x01 / slash";
  p.skip_permissions = true;
  p.model = "opus";
  // The largest unsigned 32-bit value; the read cases show that 4294967296 is refused.
  p.max_turns = 4294967295u;
  p.color = "#10B981";
  p.created_at = {1738314300, 0};
  // The second number counts nanoseconds, so this is a quarter of a second, which the command form
  // writes as .250.
  p.updated_at = {1738314300, 250000000};
  p.last_launched_at = text::Instant{1738454399, 123456000};
  p.sessions.push_back({"16fd2706-8baf-433b-82eb-8c7fada847da", "a1b2c3d4-0000-4000-8000-000000000001", "first",
                        {1738314300, 123456700}, {1738368000, 0}, SessionHealth::Valid});
  p.sessions.push_back({"886313e1-3b8a-4372-9b90-0c9aee199e5d", "", "", {1738314300, 0}, {1738314300, 0},
                        SessionHealth::Unknown});
  // The time is the last nanosecond of 1999 in UTC, so rounding the fraction up would move it into
  // the year 2000.
  p.links.push_back({"6ba7b810-9dad-41d1-80b4-00c04fd430c8", " Docs ", "https://example.com/docs?a=1&b=2",
                     "me@example.com", "p\"w\\d", "", true, {946684799, 999999999}});
  Project q;
  q.id = "9a7b330a-a736-41e5-8e3e-8d1e9bb3a1f4";
  q.folder_path = "/home/u/x";
  q.created_at = {1717243200, 0};
  q.updated_at = {1717243200, 0};
  // The order matters: the clone test takes index 0 for the project with sessions and links and
  // index 1 for the sparse one.
  data.projects = {p, q};
  data.settings.pin_hash = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
  data.settings.pin_salt = "00112233445566778899aabbccddeeff";
  data.settings.pin_length = 6;
  // Zero here and false below differ from the defaults 5 and true, so a reader that lost these
  // members would not return an equal document.
  data.settings.lock_timeout_minutes = 0;
  data.settings.show_intro_on_launch = false;
  return data;
}

TEST(AppDataTest, FullDocumentIsWrittenByteExactAndReadsBackEqual) {
  const std::string fixture = test::read_fixture("full_data.json");
  auto text = app_data_to_json_pretty(full_document());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, fixture);

  // Reads the fixture and not the text just written, so the reader is checked against the stored
  // form even when the writer's comparison has failed.
  auto back = deserialize_app_data(fixture);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, full_document());
  // Writing once more would also reveal a lost member that the equality operator does not compare.
  auto again = app_data_to_json_pretty(*back);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, fixture);
}

// Unknown keys are accepted on both levels but not kept, so `x` and `extra` are gone from the
// written text, while the version read, 7, is written back unchanged.
TEST(AppDataTest, MissingOptionalFieldsAndSettingsAreWrittenBackInFull) {
  auto read = deserialize_app_data(document(
      "\"x\":[1],\"schema_version\":7,\"projects\":[" + object_text(appended(kProjectMinimal, "extra", "\"gone\"")) + "]"));
  ASSERT_TRUE(read.ok()) << read.error().text;
  const Project& p = read->projects.at(0);
  EXPECT_FALSE(p.skip_permissions);
  EXPECT_FALSE(p.model || p.max_turns || p.color || p.last_launched_at);
  EXPECT_EQ(read->settings, default_settings());

  auto text = app_data_to_json_pretty(*read);
  ASSERT_TRUE(text.ok());
  // Fixes the layout too: two blanks per level, empty arrays on one line, é written as itself and
  // no line break after the last brace.
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema_version\": 7,\n"
            "  \"projects\": [\n"
            "    {\n"
            "      \"id\": \"p1\",\n"
            "      \"name\": \"Café\",\n"
            "      \"folder_path\": \"/w\",\n"
            "      \"description\": \"d\",\n"
            "      \"favorite\": false,\n"
            "      \"notes\": \"n\",\n"
            "      \"skip_permissions\": false,\n"
            "      \"model\": null,\n"
            "      \"max_turns\": null,\n"
            "      \"color\": null,\n"
            "      \"created_at\": \"2025-03-01T10:00:00Z\",\n"
            "      \"updated_at\": \"2025-03-01T10:00:00Z\",\n"
            "      \"last_launched_at\": null,\n"
            "      \"sessions\": [],\n"
            "      \"links\": []\n"
            "    }\n"
            "  ],\n"
            "  \"settings\": {\n"
            "    \"pin_hash\": null,\n"
            "    \"pin_salt\": null,\n"
            "    \"pin_length\": null,\n"
            "    \"lock_timeout_minutes\": 5,\n"
            "    \"show_intro_on_launch\": true\n"
            "  }\n"
            "}");
}

TEST(AppDataTest, OffsetTimesAreConvertedToUtc) {
  auto p = deserialize_project(object_text(replaced(kProject, "created_at", "\"2025-03-01T10:00:00+01:00\"")));
  ASSERT_TRUE(p.ok()) << p.error().text;
  // 10:00 at offset +01:00 is 09:00 in UTC. The offset itself is not kept.
  EXPECT_NE(serialize_project(*p, JsonForm::Command).find("\"created_at\":\"2025-03-01T09:00:00Z\""),
            std::string::npos);
}

TEST(AppDataTest, ByteEntryPointRefusesInvalidUtf8InStrings) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The document has no field
  // `k`, so this shows that strings in skipped members are checked too.
  const std::string text = document("\"schema_version\":1,\"projects\":[],\"k\":\"\xC3\x28\"");
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // 39 bytes run up to the opening quote of the value, the two bad bytes follow, and column 42 is
  // the closing quote.
  EXPECT_EQ(outcome(deserialize_app_data(std::span<const std::uint8_t>(bytes))),
            "invalid unicode code point at line 1 column 42");
}

TEST(ProjectTest, CommandFormOfAProjectListIsByteExact) {
  // The second reading lies far from the first, so a project that asked the clock twice would show
  // it in the count and in unequal times.
  test::FixedClock clock({{1738314300, 250000000}, {9, 0}});
  test::CountingRandom random;
  Project p = new_project("Name", "/tmp/x", "", clock, random);
  EXPECT_EQ(clock.reads(), 1);
  // The id is made of the bytes 00 to 0f with the version and variant bits of a random UUID set:
  // 06 becomes 46 and 08 becomes 88.
  EXPECT_EQ(serialize_projects({p}, JsonForm::Command),
            "[{\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\",\"name\":\"Name\",\"folder_path\":\"/tmp/x\","
            "\"description\":\"\",\"favorite\":false,\"notes\":\"\",\"skip_permissions\":false,\"model\":null,"
            "\"max_turns\":null,\"color\":null,\"created_at\":\"2025-01-31T09:05:00.250Z\","
            "\"updated_at\":\"2025-01-31T09:05:00.250Z\",\"last_launched_at\":null,\"sessions\":[],\"links\":[]}]");
  EXPECT_EQ(serialize_projects({}, JsonForm::Command), "[]");
  EXPECT_EQ(serialize_projects({}, JsonForm::File), "[]");
}

TEST(ProjectTest, CloneIsDeepAndRemoveByIdKeepsOrder) {
  AppData data = full_document();
  std::vector<Project> copy = clone_project_list(data.projects);
  // The edits go into the nested lists, because a copy that shared them with its source would
  // still pass a check of the top-level fields.
  copy[0].sessions[0].label = "changed";
  copy[0].links.clear();
  EXPECT_EQ(data.projects[0].sessions[0].label, "first");
  EXPECT_EQ(data.projects[0].links.size(), 1u);
  Project one = clone_project(data.projects[1]);
  EXPECT_EQ(one, data.projects[1]);

  // The same project stands at both ends, so the removal has two matches with a survivor between
  // them.
  std::vector<Project> list = {data.projects[0], data.projects[1], data.projects[0]};
  // Compares addresses: the result points into the list and not at a copy, so it must not be used
  // after elements are removed.
  EXPECT_EQ(find_project_by_id(list, data.projects[1].id), &list[1]);
  EXPECT_EQ(find_project_by_id(list, "nope"), nullptr);
  // The id comes from `data`, so it stays intact while elements of `list` are erased.
  EXPECT_EQ(remove_project_by_id(list, data.projects[0].id), 2u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, data.projects[1].id);
}

}  // namespace
}  // namespace mvd
