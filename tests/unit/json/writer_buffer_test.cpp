// The writer's buffers: a string reserved at any size, a string that already holds text, or pieces
// handed to a sink, give the same text; long texts, deep nesting and long keys cross the buffer's
// edges.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/time.hpp"

namespace mvd {
namespace {

using json::Form;
using json::Writer;

// Keeps every piece it is given, or refuses them from the n-th on.
struct Pieces final : json::Sink {
  std::vector<std::string> got;
  std::size_t refuse_from = SIZE_MAX;
  bool put(char* data, std::size_t size) override {
    EXPECT_LE(size, Writer::kChunkSize);
    if (got.size() >= refuse_from) return false;
    got.emplace_back(data, size);
    return true;
  }
  std::string joined() const {
    std::string all;
    for (const auto& p : got) all += p;
    return all;
  }
};

// A text that crosses the writers' edges: long strings full of escapes, a key longer than the
// short-key copy, nesting deeper than the short indent, raw pieces, every scalar.
void write_large(Writer& w) {
  std::string escapes;
  for (int i = 0; i < 40000; ++i) escapes += static_cast<char>(i % 128);
  const std::string plain(200000, 'x');
  w.begin_object();
  w.field_key("escapes");
  w.string(escapes);
  w.key("a key that is longer than thirty-two bytes, with \"quotes\"");
  w.string(plain);
  w.field_key("a_field_name_that_is_longer_than_thirty_two_bytes");
  w.begin_array();
  for (int depth = 0; depth < 40; ++depth) w.begin_array();
  w.unsigned_number(18446744073709551615u);
  w.signed_number(-9223372036854775807 - 1);
  w.float_number(0.1);
  w.boolean(false);
  w.null();
  w.date_time({1765000000, 5});
  for (int depth = 0; depth < 40; ++depth) w.end_array();
  w.end_array();
  w.field_key("raw");
  w.begin_raw_string();
  for (int i = 0; i < 3000; ++i) {
    std::size_t room = 0;
    char* at = w.raw_room(room);
    ASSERT_GE(room, 64u);
    for (int k = 0; k < 50; ++k) at[k] = static_cast<char>('A' + k % 26);
    w.raw_commit(50);
  }
  w.end_raw_string();
  w.end_object();
}

TEST(WriterBuffers, EveryReservationAndEverySinkGiveTheSameText) {
  for (Form form : {Form::File, Form::Command}) {
    Writer unreserved(form);
    write_large(unreserved);
    const std::string expected = unreserved.take();
    ASSERT_GT(expected.size(), 3 * Writer::kChunkSize);
    // Too small, exact, larger: the text is the same.
    for (std::size_t reserve : {std::size_t{1}, std::size_t{100}, expected.size(), 2 * expected.size()}) {
      Writer reserved(form, reserve);
      write_large(reserved);
      EXPECT_EQ(reserved.text(), expected) << reserve;
      EXPECT_EQ(reserved.written(), expected.size());
      EXPECT_EQ(reserved.take(), expected) << reserve;
    }
    Pieces sink;
    Writer streamed(form, sink);
    write_large(streamed);
    EXPECT_TRUE(streamed.finish());
    EXPECT_GT(sink.got.size(), 3u);
    EXPECT_EQ(sink.joined(), expected);
    EXPECT_EQ(streamed.written(), expected.size());
  }
}

TEST(WriterBuffers, IntoAStringThatHoldsTextTheTextFollowsItInItsMemory) {
  for (Form form : {Form::File, Form::Command}) {
    Writer fresh(form);
    write_large(fresh);
    const std::string expected = fresh.take();
    for (const std::string& front : {std::string(), std::string("{\"ok\":true,\"value\":"), std::string(300000, 'f')}) {
      for (std::size_t reserve : {std::size_t{0}, std::size_t{100}, expected.size()}) {
        Writer w(form, std::string(front), reserve);
        write_large(w);
        EXPECT_EQ(w.text(), expected) << front.size() << " " << reserve;
        EXPECT_EQ(w.written(), expected.size());
        EXPECT_EQ(w.take(), front + expected) << front.size() << " " << reserve;
      }
      // A string with room for the whole text (and the most the writer asks for at once beyond
      // it) keeps its memory.
      std::string kept = front;
      kept.reserve(front.size() + expected.size() + Writer::kChunkSize);
      const char* memory = kept.data();
      Writer w(form, std::move(kept));
      write_large(w);
      std::string whole = w.take();
      EXPECT_EQ(whole.data(), memory);
      EXPECT_EQ(whole, front + expected);
    }
  }
}

TEST(WriterBuffers, ASinkThatRefusesStopsTheWriting) {
  Pieces sink;
  sink.refuse_from = 2;
  Writer w(Form::File, sink);
  write_large(w);
  EXPECT_TRUE(w.stopped());
  EXPECT_FALSE(w.finish());
  EXPECT_EQ(sink.got.size(), 2u);  // nothing after the refusal
}

TEST(WriterBuffers, RawBytesAndAHintThatLearns) {
  json::SizeHint hint;
  EXPECT_EQ(hint.expected(), 0u);
  const std::vector<std::string> values = {"small", std::string(100000, 'v'), "small again"};
  for (const std::string& value : values) {
    const std::string text = json::write_document(value, Form::Command, hint);
    EXPECT_EQ(text, json::quote(value));
    EXPECT_GE(hint.expected(), text.size());
  }
  Writer w(Form::Command);
  w.raw(R"({"already":"json"})");
  EXPECT_EQ(w.take(), R"({"already":"json"})");
}

TEST(WriterBuffers, DateTimesAreTheFormattersTexts) {
  // Same day, next day, back again, far years: the kept date must never leak into another day.
  const std::vector<text::Instant> instants = {
      {1765000000, 0},          {1765000001, 250000000}, {1765086400, 123456000}, {1765000000, 123456700},
      {0, 1},                   {-1, 999999999},         {-62167219200, 0},       {253402300799, 999999999},
      {253402300800, 0},        {-62167219201, 0},       {-9223372036854775807 - 1, 0},
      {9223372036854775807, 0}, {1765000000, 0},
  };
  Writer z(Form::Command);
  Writer offset(Form::Command);
  z.begin_array();
  offset.begin_array();
  std::string expected_z = "[";
  std::string expected_offset = "[";
  for (std::size_t i = 0; i < instants.size(); ++i) {
    z.date_time(instants[i]);
    offset.date_time(instants[i], text::Zone::Offset);
    if (i > 0) {
      expected_z += ',';
      expected_offset += ',';
    }
    expected_z += '"' + text::format_rfc3339(instants[i]) + '"';
    expected_offset += '"' + text::format_rfc3339_offset(instants[i]) + '"';
  }
  z.end_array();
  offset.end_array();
  EXPECT_EQ(z.take(), expected_z + "]");
  EXPECT_EQ(offset.take(), expected_offset + "]");
  EXPECT_EQ(text::format_rfc3339({-62167219201, 0}), "-0001-12-31T23:59:59Z");
  EXPECT_EQ(text::format_rfc3339({253402300800, 0}), "+10000-01-01T00:00:00Z");
}

}  // namespace
}  // namespace mvd
