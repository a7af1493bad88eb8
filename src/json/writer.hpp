#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Builds one JSON text in either form. Calls must nest properly (a key before each object member,
// values directly inside arrays); that is the caller's contract and is only asserted.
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
  explicit Writer(Form form);

  void begin_object();
  void key(std::string_view name);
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

  Form form() const { return form_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void end_container(char bracket);

  Form form_;
  std::string out_;
  // One entry per open container: whether it has members yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace mvd::json
