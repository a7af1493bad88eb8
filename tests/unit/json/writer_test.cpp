/*
 * Drives json::Writer through sequences of begin, key, value and end calls and compares the text
 * from take() with exact expected strings. write_sample sends one and the same call sequence to a
 * File writer and a Command writer, so the two expectations differ only in white space. The
 * remaining tests cover nesting without objects, string escaping through the free functions quote
 * and append_quoted, and floating-point output.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include "json/value.hpp"

namespace mvd {
namespace {

using json::Form;
using json::Writer;

// A small document with nesting, an empty list, none and an escaped text, written by hand.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("schema_version");
  w.unsigned_number(1);
  w.key("projects");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.string("Caf\xC3\xA9\n");
  w.key("sessions");
  w.begin_array();
  w.end_array();
  w.key("max_turns");
  w.null();
  w.key("favorite");
  w.boolean(true);
  w.end_object();
  w.end_array();
  w.key("settings");
  w.begin_object();
  w.key("lock_timeout_minutes");
  // The largest 32-bit unsigned value; a path through a signed 32-bit integer would print -1 here.
  w.unsigned_number(4294967295u);
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.end_object();
}

TEST(Writer, FileFormIsIndentedByTwoSpacesWithoutFinalLineBreak) {
  Writer w(Form::File);
  write_sample(w);
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"projects\": [\n"
            "    {\n"
            "      \"name\": \"Caf\xC3\xA9\\n\",\n"
            "      \"sessions\": [],\n"
            "      \"max_turns\": null,\n"
            "      \"favorite\": true\n"
            "    }\n"
            "  ],\n"
            "  \"settings\": {\n"
            "    \"lock_timeout_minutes\": 4294967295,\n"
            "    \"empty\": {}\n"
            "  }\n"
            "}");
}

TEST(Writer, CommandFormHasNoWhiteSpace) {
  Writer w(Form::Command);
  write_sample(w);
  EXPECT_EQ(w.take(),
            "{\"schema_version\":1,\"projects\":[{\"name\":\"Caf\xC3\xA9\\n\",\"sessions\":[],\"max_turns\":null,"
            "\"favorite\":true}],\"settings\":{\"lock_timeout_minutes\":4294967295,\"empty\":{}}}");
}

// Empty arrays stay "[]" on one line even in File form, and a lone scalar gets no indentation or
// line break.
TEST(Writer, NestedArraysAndScalarsAtTheTop) {
  Writer w(Form::File);
  w.begin_array();
  w.unsigned_number(1);
  w.begin_array();
  w.signed_number(-2);
  w.end_array();
  w.begin_array();
  w.end_array();
  w.end_array();
  EXPECT_EQ(w.take(), "[\n  1,\n  [\n    -2\n  ],\n  []\n]");
  Writer s(Form::File);
  s.string("x");
  EXPECT_EQ(s.take(), "\"x\"");
}

TEST(Writer, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::quote(c.text), c.json);
    std::string appended = "x";
    json::append_quoted(appended, c.text);
    EXPECT_EQ(appended, "x" + c.json);
  }
}

TEST(Writer, Floats) {
  Writer w(Form::Command);
  w.begin_array();
  w.float_number(1.5);
  w.float_number(1000.0);
  w.float_number(-0.0);
  // The product overflows to infinity, which JSON cannot express, so null is expected.
  w.float_number(1e300 * 1e300);
  w.end_array();
  EXPECT_EQ(w.take(), "[1.5,1000.0,-0.0,null]");
}

}  // namespace
}  // namespace mvd
