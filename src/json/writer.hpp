#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/time.hpp"

namespace mvd::json {

// The two JSON forms: File is indented by two spaces with "key": value and no final line break;
// Command is compact, with no white space at all. Both carry the same members in the same order.
enum class Form : std::uint8_t { File, Command };

// Appends `text` as a JSON string (with its quotes): \" \\ \b \t \n \f \r, every other control
// character below 0x20 as \u00xx (lower-case hex); everything else, "/" , DEL and non-ASCII
// included, unchanged.
void append_quoted(std::string& out, std::string_view text);
// The same, as a new string.
std::string quote(std::string_view text);

// Where a Writer built for a sink hands its text: the bytes in order, in pieces of at most
// Writer::kChunkSize. A piece's bytes may be changed in place (encrypted, say); they are not used
// again after put() returns. put() answers false to stop the writing: the writer then drops all
// further text, and Writer::finish() answers false.
class Sink {
 public:
  virtual bool put(char* data, std::size_t size) = 0;

 protected:
  ~Sink() = default;
};

// The size of the last text of one kind (a command's answer, say), so that the next one is written
// into a string reserved once at about its final size instead of one grown step by step.
class SizeHint {
 public:
  // What to reserve for the next text: the last size with a little room to grow; 0 before any.
  std::size_t expected() const {
    const std::size_t last = last_.load(std::memory_order_relaxed);
    return last == 0 ? 0 : last + last / 16 + 64;
  }
  void record(std::size_t size) { last_.store(size, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> last_{0};
};

// Builds one JSON text in either form, into a string or in pieces into a Sink. Calls must nest
// properly (a key before each object member, values directly inside arrays); that is the caller's
// contract and is only asserted.
//
//   Writer w(Form::File);
//   w.begin_object();
//   w.key("name"); w.string("Café");
//   w.key("tags"); w.begin_array(); w.end_array();      // "tags": []
//   w.key("max_turns"); w.null();
//   w.end_object();
//   std::string text = w.take();
//
// Records normally do not call these directly: json::write_record (reader.hpp) writes a record
// from its field table, so one table gives both forms.
class Writer {
 public:
  // The most bytes a sink receives in one piece.
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Into a string; `reserve` bytes are reserved up front (the expected size, e.g. from a SizeHint),
  // so that a text that fits is never moved while it grows.
  explicit Writer(Form form, std::size_t reserve = 0);
  // Into `into`, after what it holds already, in its memory: a string kept from an earlier text
  // takes the next one without fresh memory while it fits. `reserve` counts the text alone.
  // text() and written() count the text alone; take() answers the whole string.
  Writer(Form form, std::string&& into, std::size_t reserve = 0);
  // In pieces into `sink`, through one buffer of kChunkSize bytes: the whole text is never held.
  // Call finish() at the end.
  Writer(Form form, Sink& sink);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void begin_object();
  void key(std::string_view name);
  // The same for a name that needs no escape (a record's field name: letters, digits, "_").
  void field_key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void string(std::string_view text);
  void boolean(bool value);
  void unsigned_number(std::uint64_t value);
  void signed_number(std::int64_t value);
  // Shortest text that reads back to the same double; NaN and infinities are written as null.
  void float_number(double value);
  void null();
  // A date-time as a JSON string: text::format_rfc3339 (Zone::Z) or format_rfc3339_offset.
  void date_time(text::Instant value, text::Zone zone = text::Zone::Z);

  // A string value whose content comes in pieces that need no escaping (Base64, hexadecimal):
  // begin_raw_string(), then raw_room() / raw_commit() as often as needed, then end_raw_string().
  // raw_room() answers where the next bytes go and how many fit there (at least 64); raw_commit(n)
  // keeps the first n of them.
  void begin_raw_string();
  char* raw_room(std::size_t& room);
  void raw_commit(std::size_t n) { pos_ += n; }
  void end_raw_string();
  // Bytes put down as they are, outside the calls above: a text that is JSON already.
  void raw(std::string_view bytes);

  Form form() const { return form_; }

  // String writers: the text so far, and the text itself at the end.
  std::string_view text() const { return {buf_.data() + start_, used() - start_}; }
  std::string take();
  // Sink writers: hands the rest of the text to the sink. False when the sink stopped the writing.
  bool finish();

  // Overwrites the buffer when the writer ends, for a text that holds secrets.
  void wipe_at_end() { wipe_ = true; }
  // Sink writers: whether the sink stopped the writing (all further text is dropped).
  bool stopped() const { return stopped_; }
  // How many bytes of text were written so far.
  std::size_t written() const { return handed_ + used() - start_; }

 private:
  std::size_t used() const { return static_cast<std::size_t>(pos_ - buf_.data()); }
  // Makes room for at least n more bytes (n <= kChunkSize).
  void reserve_room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) make_room(n);
  }
  void make_room(std::size_t n);
  void flush();
  void before_value();
  void newline_and_indent(std::size_t depth);
  void put_quoted(std::string_view text);
  void end_container(char bracket);

  Form form_;
  Sink* sink_ = nullptr;
  bool stopped_ = false;  // the sink refused a piece
  std::size_t handed_ = 0;  // bytes already handed to the sink
  bool wipe_ = false;
  std::string buf_;  // string writers: the text; sink writers: the current piece
  std::size_t start_ = 0;  // string writers: where the text begins in buf_
  char* pos_;
  char* end_;
  // One entry per open container: whether it has members yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
  text::Rfc3339Writer dates_;
};

}  // namespace mvd::json
