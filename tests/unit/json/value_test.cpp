/*
 * Checks the generic JSON value: which kind each number gets, how object members are kept, how
 * values are written in both forms, and how a value is turned into a plain scalar. Values come
 * mostly from parse_value and are then inspected through accessors, describe() or to_json. The
 * describe() wording reappears in the conversion errors, so changing it affects both sets of
 * expectations.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace mvd {
namespace {

using json::Value;

// A number stays an integer only while it fits 64 bits, unsigned if positive and signed if
// negative; one step past either limit makes it a float and loses digits. A fraction or an
// exponent also makes a float, so 1e3 is 1000.0, and -0 is a float because an integer cannot keep
// its sign.
TEST(Value, KeepsNumberKindsApart) {
  struct Case {
    std::string text;
    Value::Kind kind;
    std::string describe;
  };
  const std::vector<Case> cases = {
      {"0", Value::Kind::Integer, "integer `0`"},
      {"18446744073709551615", Value::Kind::Integer, "integer `18446744073709551615`"},
      {"18446744073709551616", Value::Kind::Float, "floating point `18446744073709552000.0`"},
      {"-1", Value::Kind::Integer, "integer `-1`"},
      {"-9223372036854775808", Value::Kind::Integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Value::Kind::Float, "floating point `-9223372036854776000.0`"},
      {"-0", Value::Kind::Float, "floating point `-0.0`"},
      {"1.5", Value::Kind::Float, "floating point `1.5`"},
      {"1e3", Value::Kind::Float, "floating point `1000.0`"},
      {"1E-7", Value::Kind::Float, "floating point `0.0000001`"},
      {"1e-400", Value::Kind::Float, "floating point `0.0`"},
      {"null", Value::Kind::Null, "null"},
      {"true", Value::Kind::Boolean, "boolean `true`"},
      {"false", Value::Kind::Boolean, "boolean `false`"},
      {R"("a\"b")", Value::Kind::String, R"(string "a\"b")"},
      {"[1]", Value::Kind::Array, "sequence"},
      {"{}", Value::Kind::Object, "map"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(v->describe(), c.describe) << c.text;
  }
  // This text and the one below already parsed in the loop, whose ASSERT would have ended the
  // test, so the results are used without another check.
  auto big = json::parse_value("18446744073709551615");
  EXPECT_EQ(big->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(big->integer_negative());
  auto low = json::parse_value("-9223372036854775808");
  EXPECT_EQ(low->as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(low->integer_negative());
  // The magnitude is unsigned because 2^63 is one more than the largest signed 64-bit value.
  EXPECT_EQ(low->integer_magnitude(), std::uint64_t{1} << 63);
}

// The second "b" overwrites the value but keeps the first position, so four members in the text
// become three, still led by "b". Lookup is case-sensitive and gives a null pointer when the key
// is absent.
TEST(Value, ObjectsKeepDocumentOrderAndALaterDuplicateReplacesInPlace) {
  auto v = json::parse_value(R"({"b":1,"a":[true,null],"b":"x","c":{}})");
  ASSERT_TRUE(v.ok());
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[0].value, Value::string("x"));
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "c");
  EXPECT_EQ(v->find("b")->as_string(), "x");
  EXPECT_EQ(v->find("B"), nullptr);
  EXPECT_EQ(json::to_json(*v, json::Form::Command), R"({"b":"x","a":[true,null],"c":{}})");
  EXPECT_EQ(json::to_json(*v, json::Form::File), "{\n  \"b\": \"x\",\n  \"a\": [\n    true,\n    null\n  ],\n  \"c\": {}\n}");
}

TEST(Value, WritesWhatItReads) {
  const std::string text = R"([0,-5,18446744073709551615,1.5,"\u0001\n",{"k":[]}])";
  auto v = json::parse_value(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::to_json(*v, json::Form::Command), R"([0,-5,18446744073709551615,1.5,"\u0001\n",{"k":[]}])");
}

// These errors carry no line or column, because a value does not come with a place in a document.
// A wrong kind gives "invalid type", an integer outside the range "invalid value".
TEST(Value, DecodesScalarsWithTheReaderWording) {
  auto text = [](const json::Expected<std::uint32_t>& r) { return r.ok() ? std::to_string(*r) : r.error().text(); };
  // The parse result is dereferenced unchecked, so the argument must be valid JSON.
  auto u32 = [&](std::string_view s) { return text(json::value_to_u32(*json::parse_value(s))); };
  EXPECT_EQ(u32("0"), "0");
  EXPECT_EQ(u32("4294967295"), "4294967295");
  EXPECT_EQ(u32("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(u32("-1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(u32("1.5"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(u32("null"), "invalid type: null, expected u32");
  EXPECT_EQ(u32(R"("5")"), "invalid type: string \"5\", expected u32");
  EXPECT_EQ(json::value_to_bool(Value::unsigned_integer(1)).error().text(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_TRUE(*json::value_to_bool(Value::boolean(true)));
  EXPECT_EQ(json::value_to_string(Value::array()).error().text(), "invalid type: sequence, expected a string");
  EXPECT_EQ(*json::value_to_string(Value::string("s")), "s");
}

}  // namespace
}  // namespace mvd
