/*
 * Checks the JSON reader through two entry points: parse_value, which builds a generic value, and
 * read_document, which fills a record through its Codec. Two small record types and their field
 * tables stand in for real ones, and helpers reduce each read to "ok" or the full error text. Most
 * failure tests are tables of input and exact message, so wording, line and column are all fixed.
 * The later tests cover successful reads, defaults and writing a record back.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include "text/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvd {
namespace {

// A small record family with every kind of field the system's records use.
struct Item {
  std::string label;
  text::Instant at;
};

// Each member pairs with an entry in Codec<Rec>::fields, which decides what a missing key or a
// null does. The initial value of flag matters, because it is what remains when the key is absent.
struct Rec {
  std::string name;                        // required text
  bool flag = false;                       // defaulted
  std::optional<std::uint32_t> turns;      // optional u32
  std::optional<std::string> model;        // optional text
  text::Instant created_at;                // required date-time
  std::vector<Item> items;                 // required list of records
};

}  // namespace

namespace json {
// The specialization has to stand in namespace json, where the template lives, so the unnamed
// namespace is closed before it and reopened after. It comes before Codec<Rec>, whose items are
// Item records, because a specialization must be declared before anything instantiates it.
template <>
struct Codec<Item> {
  static constexpr Field<Item> fields[] = {
      required<&Item::label>("label"),
      required<&Item::at>("at"),
  };
  // The name given here is what messages show as the expected type, as in "expected struct Item"
  // when a list element is the number 5.
  static bool read(Reader& r, Item& out) { return read_record(r, out, "struct Item", fields); }
  static void write(Writer& w, const Item& v) { write_record(w, v, fields); }
};

// Table order is significant: of several missing required fields the first one here is reported,
// and the writer emits the members in this order. Reordering it changes both the failure texts and
// the round-trip text. A null is accepted for the optional fields but refused for the defaulted
// flag.
template <>
struct Codec<Rec> {
  static constexpr Field<Rec> fields[] = {
      required<&Rec::name>("name"),
      defaulted<&Rec::flag>("flag"),
      optional<&Rec::turns>("turns"),
      optional<&Rec::model>("model"),
      required<&Rec::created_at>("created_at"),
      required<&Rec::items>("items"),
  };
  static bool read(Reader& r, Rec& out) { return read_record(r, out, "struct Rec", fields); }
  static void write(Writer& w, const Rec& v) { write_record(w, v, fields); }
};
}  // namespace json

namespace {

// Reads the text as a Rec and gives "ok" or the message with its position, so that a whole result
// compares as one string. Input::Text is the default; tests that need the UTF-8 check pass
// Input::Bytes.
std::string outcome(std::string_view text, json::Input input = json::Input::Text) {
  auto r = json::read_document<Rec>(text, input);
  return r.ok() ? "ok" : r.error().text();
}

// Does the same for a generic value, with no record type involved, so only syntax, number range,
// depth and encoding can fail.
std::string value_outcome(std::string_view text, json::Input input = json::Input::Text) {
  auto r = json::parse_value(text, input);
  return r.ok() ? "ok" : r.error().text();
}

// Supplies the two required members that most record cases are not about. It is 46 bytes long,
// which enters into the columns of errors found at the closing brace.
constexpr std::string_view kTail = R"("created_at":"2025-01-31T09:05:00Z","items":[])";

// Puts the members directly before the tail and adds no comma, so a non-empty argument must end
// with one. For example, "name":"x", gives a complete valid record. The members start at column 2,
// after the brace.
std::string rec(std::string_view members) {
  std::string s = "{";
  s += members;
  s += kTail;
  s += "}";
  return s;
}

// One row for both parameterized suites: the document and the exact outcome expected for it.
struct Case {
  std::string input;
  std::string expected;
};

class SyntaxFailures : public ::testing::TestWithParam<Case> {};

// The input is printed on failure because the parameterized test names do not show which document
// was read.
TEST_P(SyntaxFailures, MessageAndPosition) {
  EXPECT_EQ(value_outcome(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxFailures,
    ::testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Case{"[", "EOF while parsing a list at line 1 column 1"},
        Case{"[1", "EOF while parsing a list at line 1 column 2"},
        Case{"[1,", "EOF while parsing a value at line 1 column 3"},
        Case{"{", "EOF while parsing an object at line 1 column 1"},
        Case{R"({"a")", "EOF while parsing an object at line 1 column 4"},
        Case{R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        Case{R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        Case{R"("abc)", "EOF while parsing a string at line 1 column 4"},
        Case{R"("ab\)", "EOF while parsing a string at line 1 column 4"},
        Case{R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        Case{R"({"a" 1})", "expected `:` at line 1 column 6"},
        Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        Case{"nul", "EOF while parsing a value at line 1 column 3"},
        Case{"nulx", "expected ident at line 1 column 4"},
        Case{"[tru]", "expected ident at line 1 column 5"},
        Case{"x", "expected value at line 1 column 1"},
        Case{"[1,x]", "expected value at line 1 column 4"},
        Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Case{R"("\x")", "invalid escape at line 1 column 3"},
        Case{R"("\u12G4")", "invalid escape at line 1 column 6"},
        Case{"01", "invalid number at line 1 column 2"},
        Case{"-x", "invalid number at line 1 column 2"},
        Case{"-", "EOF while parsing a value at line 1 column 1"},
        Case{"1.", "EOF while parsing a value at line 1 column 2"},
        Case{"1.x", "invalid number at line 1 column 3"},
        Case{"1e", "EOF while parsing a value at line 1 column 2"},
        Case{"1e+x", "invalid number at line 1 column 4"},
        Case{"1e400", "number out of range at line 1 column 5"},
        Case{"-1e400", "number out of range at line 1 column 6"},
        Case{"[1e999999999999999999999]", "number out of range at line 1 column 24"},
        Case{R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        Case{R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        Case{R"("\uD800")", "unexpected end of hex escape at line 1 column 7"},
        Case{R"("\uD800\n")", "unexpected end of hex escape at line 1 column 8"},
        Case{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Case{"{1:2}", "key must be a string at line 1 column 2"},
        Case{"[1,]", "trailing comma at line 1 column 4"},
        Case{R"({"a":1,})", "trailing comma at line 1 column 8"},
        Case{"1 2", "trailing characters at line 1 column 3"},
        Case{"{}x", "trailing characters at line 1 column 3"},
        Case{"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        Case{"[\n1,\n\n  ]", "trailing comma at line 4 column 3"}));

// Covers all four JSON white-space characters, and a line break after the closing brace, which
// must not count as trailing characters.
TEST(Reader, AcceptsWhiteSpaceAroundTokensAndAFinalLineBreak) {
  EXPECT_EQ(value_outcome(" \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : null }\n"), "ok");
  EXPECT_EQ(outcome(rec(R"("name":"x",)") + "\n"), "ok");
}

// Arrays and objects both count as levels, and the error falls on the bracket that opens level
// 128. Each repeated object piece is 5 bytes long, so the 128th brace is at 127 * 5 + 1 = 636.
TEST(Reader, DepthLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(value_outcome(ok), "ok");
  EXPECT_EQ(value_outcome(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  EXPECT_EQ(value_outcome(objects), "recursion limit exceeded at line 1 column 636");
}

// Very deep input has to be refused at the depth limit, long before its end. The run of braces
// fails even earlier, since the second brace stands where a key is required.
TEST(Reader, BadInputNeverCrashes) {
  EXPECT_EQ(value_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(value_outcome(std::string(100000, '{')), "key must be a string at line 1 column 2");
  // The value of an unknown key is skipped, yet its nesting still counts. The record is level 1,
  // so the 127th bracket opens level 128; six bytes come before the brackets, giving column 6 +
  // 127 = 133.
  EXPECT_EQ(outcome(rec(R"("zz":)" + std::string(100000, '[') + ",")),
            "recursion limit exceeded at line 1 column 133");
  EXPECT_EQ(value_outcome("\"\xff\xfe\"", json::Input::Bytes), "invalid unicode code point at line 1 column 4");
  // Three hundred nines is just below 1e300, which a double can hold, so the digits become a
  // float. A 1 followed by 400 zeros is too large and fails at its last digit, column 401. A
  // fraction too small for a double is accepted.
  EXPECT_EQ(value_outcome(std::string(300, '9')), "ok");  // a float
  EXPECT_EQ(value_outcome("1" + std::string(400, '0')), "number out of range at line 1 column 401");
  EXPECT_EQ(value_outcome("0." + std::string(400, '0') + "1"), "ok");
  // Every prefix of a valid document fails cleanly.
  const std::string doc = R"({"name":"Caf\u00e9 \"x\"","turns":7,"model":null,"created_at":"2025-01-31T09:05:00Z",)"
                          R"("items":[{"label":"a","at":"2025-01-31T09:05:00.5Z"}],"zz":[true,false,-1.5e3,{}]})";
  ASSERT_EQ(outcome(doc), "ok");
  // The root is an object closed by the very last byte, so no shorter prefix can be complete. The
  // loop starts with the empty text and cuts inside escapes, numbers, literals and the date-time
  // as well.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    EXPECT_NE(outcome(doc.substr(0, n)), "ok") << n;
    EXPECT_NE(value_outcome(doc.substr(0, n)), "ok") << n;
  }
}

// The same bytes are read twice: Input::Bytes refuses malformed UTF-8, while Input::Text accepts
// them unchecked, so a caller choosing Text must already have valid UTF-8. The error is placed at
// the closing quote, not at the bad byte. The two-byte overlong form, for instance, fills columns
// 2 and 3 and is reported at column 4.
TEST(Reader, ByteEntryPointChecksUtf8InEveryString) {
  struct U {
    std::string input;
    std::string bytes;
  };
  const std::vector<U> cases = {
      {"\"\xC3\xA9\"", "ok"},                                             // é
      {"\"\xF0\x9F\x98\x80\"", "ok"},                                     // U+1F600
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},     // truncated
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"}, // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},  // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // above U+10FFFF
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},  // in a key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_outcome(c.input, json::Input::Bytes), c.bytes) << c.input;
    EXPECT_EQ(value_outcome(c.input, json::Input::Text), "ok") << c.input;
  }
  // Also in the value of an ignored key, and in a string reported as of the wrong type.
  EXPECT_EQ(outcome(rec("\"zz\":\"\xff\","), json::Input::Bytes), "invalid unicode code point at line 1 column 9");
  // The string has the wrong type for turns as well, but the encoding error is the one reported,
  // because the string is read to its end before its type is refused.
  EXPECT_EQ(outcome("{\"turns\":\"\xff\"}", json::Input::Bytes), "invalid unicode code point at line 1 column 12");
  EXPECT_EQ(outcome(rec("\"name\":\"Caf\xC3\xA9\","), json::Input::Bytes), "ok");
  const std::string bad = rec("\"name\":\"\xC3\x28\",");
  // The overload for a span of bytes takes no Input argument and checks UTF-8 itself. Here 0x28 is
  // not a continuation byte after 0xC3, so the string fails at its closing quote, column 12.
  const auto r = json::read_document<Rec>(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid unicode code point at line 1 column 12");
}

// Hex digits may be in either case. The last two escapes are a surrogate pair that joins into one
// code point, U+1F600, stored as four bytes rather than as two separate characters.
TEST(Reader, DecodesEscapes) {
  auto v = json::parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00")");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

class RecordFailures : public ::testing::TestWithParam<Case> {};

// Every row runs in both input modes and must give the same message and position, so a row added
// here has to be valid UTF-8.
TEST_P(RecordFailures, MessageAndPosition) {
  EXPECT_EQ(outcome(GetParam().input), GetParam().expected) << GetParam().input;
  EXPECT_EQ(outcome(GetParam().input, json::Input::Bytes), GetParam().expected) << GetParam().input;
}

// A scalar is consumed before its type is refused, but a list or object is refused before its
// opening bracket: a name of 5 fails at column 9, a name of [] at column 8. An integer outside u32
// is an "invalid value", as 4294967296 is, while 99999999999999999999 no longer fits a 64-bit
// integer, becomes a float and is an "invalid type". A missing field is reported with the column
// before the closing brace, so "{}" gives column 1.
INSTANTIATE_TEST_SUITE_P(
    Reader, RecordFailures,
    ::testing::Values(
        Case{"{}", "missing field `name` at line 1 column 1"},
        // The first missing field in field order, at the closing brace.
        Case{R"({"items":[]})", "missing field `name` at line 1 column 11"},
        Case{R"({"name":"x","items":[]})", "missing field `created_at` at line 1 column 22"},
        Case{"{\n  \"name\": \"x\"\n}", "missing field `created_at` at line 3 column 0"},
        Case{rec(R"("Name":"x",)"), "missing field `name` at line 1 column 58"},
        // A duplicate fails at its second key, also when the first was null.
        Case{rec(R"("model":null,"model":"a",)"), "duplicate field `model` at line 1 column 21"},
        Case{rec(R"("name":"a","name":"a",)"), "duplicate field `name` at line 1 column 18"},
        Case{rec(R"("name":"a","name" 1,)"), "duplicate field `name` at line 1 column 18"},
        // Types.
        Case{rec(R"("name":5,)"), "invalid type: integer `5`, expected a string at line 1 column 9"},
        Case{rec(R"("name":[],)"), "invalid type: sequence, expected a string at line 1 column 8"},
        Case{rec(R"("name":{},)"), "invalid type: map, expected a string at line 1 column 8"},
        Case{rec(R"("name":null,)"), "invalid type: null, expected a string at line 1 column 12"},
        Case{rec(R"("name":"x","flag":null,)"), "invalid type: null, expected a boolean at line 1 column 23"},
        Case{rec(R"("name":"x","flag":1,)"), "invalid type: integer `1`, expected a boolean at line 1 column 20"},
        Case{rec(R"("name":"x","flag":"true",)"),
             "invalid type: string \"true\", expected a boolean at line 1 column 25"},
        Case{rec(R"("name":"x","turns":-1,)"), "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        Case{rec(R"("name":"x","turns":4294967296,)"),
             "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        Case{rec(R"("name":"x","turns":12.5,)"),
             "invalid type: floating point `12.5`, expected u32 at line 1 column 24"},
        Case{rec(R"("name":"x","turns":1e3,)"),
             "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
        Case{rec(R"("name":"x","turns":-0,)"),
             "invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
        Case{rec(R"("name":"x","turns":99999999999999999999,)"),
             "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 40"},
        Case{rec(R"("name":"x","turns":"7",)"), "invalid type: string \"7\", expected u32 at line 1 column 23"},
        Case{rec(R"("name":"x","turns":true,)"), "invalid type: boolean `true`, expected u32 at line 1 column 24"},
        Case{R"({"name":"x","created_at":"2025-01-31T09:05:00Z","items":null})",
             "invalid type: null, expected a sequence at line 1 column 60"},
        Case{R"({"name":"x","created_at":"2025-01-31T09:05:00Z","items":[5]})",
             "invalid type: integer `5`, expected struct Item at line 1 column 58"},
        Case{R"({"name":"x","created_at":"2025-01-31T09:05:00Z","items":[{"label":"a"}]})",
             "missing field `at` at line 1 column 69"},
        Case{R"("abc")", "invalid type: string \"abc\", expected struct Rec at line 1 column 5"},
        Case{"[]", "invalid type: sequence, expected struct Rec at line 1 column 0"},
        Case{"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected struct Rec at line 1 column 8"},
        // Date-times: the type, then the parser's own messages just after the string.
        Case{R"({"name":"x","created_at":5})",
             "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 26"},
        Case{R"({"name":"x","created_at":"2025-03-01T10:00:00"})", "premature end of input at line 1 column 46"},
        Case{R"({"name":"x","created_at":"2025-03-01X10:00:00Z"})",
             "input contains invalid characters at line 1 column 47"},
        Case{R"({"name":"x","created_at":"2025-03-01T10:00:00Zx"})", "trailing input at line 1 column 48"},
        Case{R"({"name":"x","created_at":"2025-02-30T10:00:00Z"})",
             "no possible date and time matching input at line 1 column 47"},
        Case{R"({"name":"x","created_at":"2025-13-01T10:00:00Z"})", "input is out of range at line 1 column 47"},
        // A date-time whose instant in UTC leaves the years 0000-9999 is refused where it stands.
        Case{R"({"name":"x","created_at":"9999-12-31T23:59:59-01:00"})",
             "input is out of range at line 1 column 52"},
        Case{R"({"name":"x","created_at":"0000-01-01T00:00:00+01:00"})",
             "input is out of range at line 1 column 52"},
        Case{R"({"name":"x","items":[{"label":"a","at":"9999-12-31T23:59:60Z"}],"created_at":"2025-01-31T09:05:00Z"})",
             "input is out of range at line 1 column 61"},
        // The first fault in document order wins over a later missing field.
        Case{R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        // An ignored value must still be well-formed, and counts for depth.
        Case{R"({"zz":[1,],"name":"x"})", "trailing comma at line 1 column 10"},
        Case{R"({"zz":{"a" 1}})", "expected `:` at line 1 column 12"},
        Case{R"({"name":"x","created_at":"2025-01-31T09:05:00Z","items":[]} x)",
             "trailing characters at line 1 column 61"}));

TEST(Reader, ReadsARecordWithMembersInAnyOrder) {
  auto r = json::read_document<Rec>(
      R"({"items":[{"at":"2025-03-01t10:00:00utc","label":"L"},{"label":"M","at":"2025-03-01 10:00:00.5Z"}],)"
      R"("zz":1e999,"zz":{"deep":[[[]]]},"created_at":"2025-03-01T10:00:00+01:00","turns":4294967295,)"
      R"("n\u0061me":"Caf\u00e9","model":"m"})",
      json::Input::Text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->name, "Caf\xC3\xA9");
  EXPECT_FALSE(r->flag);
  EXPECT_EQ(r->turns, 4294967295u);
  EXPECT_EQ(r->model, "m");
  // The offset is applied on reading: 10:00 at +01:00 is the instant 09:00 UTC, and the original
  // offset is not kept.
  EXPECT_EQ(text::format_rfc3339(r->created_at), "2025-03-01T09:00:00Z");
  // Stops the test here if the count is wrong, since the lines below index both elements.
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].label, "L");
  // The lower-case t, the utc suffix and a space between date and time are accepted on input,
  // while the output has one fixed form. A fraction of .5 is written with three digits, as .500.
  EXPECT_EQ(text::format_rfc3339(r->items[0].at), "2025-03-01T10:00:00Z");
  EXPECT_EQ(text::format_rfc3339(r->items[1].at), "2025-03-01T10:00:00.500Z");
}

// The first record has a null turns and no model or flag: both optionals end up empty and flag
// keeps its default of false. The second shows that a turns of 0 is a present value, distinct from
// an empty one.
TEST(Reader, MissingOptionalAndDefaultedFieldsAndNullOptionals) {
  auto r = json::read_document<Rec>(rec(R"("name":"x","turns":null,)"), json::Input::Bytes);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->flag);
  EXPECT_EQ(r->turns, std::nullopt);
  EXPECT_EQ(r->model, std::nullopt);
  auto t = json::read_document<Rec>(rec(R"("name":"x","flag":true,"turns":0,)"), json::Input::Text);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->flag);
  EXPECT_EQ(t->turns, 0u);
}

// The first comparison works only because the text is already in the writer's compact form:
// members in field-table order, an empty optional written as null, and nine fraction digits for a
// time finer than microseconds.
TEST(Reader, RoundTripIsStable) {
  const std::string text = R"({"name":"a\nb","flag":true,"turns":3,"model":null,)"
                           R"("created_at":"2025-01-31T09:05:00.123456700Z","items":[{"label":"x","at":"1970-01-01T00:00:00Z"}]})";
  auto r = json::read_document<Rec>(text, json::Input::Text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(json::write_document(*r, json::Form::Command), text);
  // The File layout differs from the input text, so its stability is checked by reading it back
  // and writing it again.
  const std::string file = json::write_document(*r, json::Form::File);
  auto again = json::read_document<Rec>(file, json::Input::Text);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(json::write_document(*again, json::Form::File), file);
}

}  // namespace
}  // namespace mvd
