#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "text/instant.hpp"

// Typed reading and writing of records.
//
// A record describes its fields once, in field order, as a table of json::Field; the same table
// reads the record (members in any order, duplicates refused, unknown keys skipped, missing fields
// settled at the closing brace in field order) and writes it in either form. Example:
//
//   struct Link { std::string url; text::Instant created_at; };
//   struct Item {
//     std::string name;                        // required text
//     bool favorite = false;                   // defaulted: the member initializer is the default
//     std::optional<std::uint32_t> max_turns;  // optional: missing or null is none
//     text::Instant created_at;                // required date-time
//     std::vector<Link> links;                 // required list of records
//   };
//
//   namespace mvd::json {
//   template <> struct Codec<Link> {
//     static constexpr Field<Link> fields[] = {
//         required<&Link::url>("url"),
//         required<&Link::created_at>("created_at"),
//     };
//     static bool read(Reader& r, Link& out) { return read_record(r, out, "struct Link", fields); }
//     static void write(Writer& w, const Link& v) { write_record(w, v, fields); }
//   };
//   template <> struct Codec<Item> {
//     static constexpr Field<Item> fields[] = {
//         required<&Item::name>("name"),
//         defaulted<&Item::favorite>("favorite"),
//         optional<&Item::max_turns>("max_turns"),
//         required<&Item::created_at>("created_at"),
//         required<&Item::links>("links"),
//     };
//     static bool read(Reader& r, Item& out) { return read_record(r, out, "struct Item", fields); }
//     static void write(Writer& w, const Item& v) { write_record(w, v, fields); }
//   };
//   }  // namespace mvd::json
//
//   json::Expected<Item> item = json::read_document<Item>(text, json::Input::Text);
//   if (!item) return app_error_from_json(item.error());
//   std::string file_form = json::write_document(*item, json::Form::File);
//   std::string command_form = json::write_document(*item, json::Form::Command);
//
// A value kind with its own rules (an enumeration kept as text, say) gets its own Codec built on
// the Reader's primitives below, e.g. read_string and then fail("unknown variant ...").
//
// Conventions of every read function here: it returns true when it read its value; false when the
// read failed, and then the Reader holds the error (the first fault in document order) and nothing
// more is read. A failed read leaves the target partly filled; read_document returns no value then.

namespace mvd::json {

// A pull reader over one JSON text: the tokenizer with line and column under the typed readers.
//
// Messages and positions. Every fault carries one of the fixed messages ("expected value",
// "EOF while parsing a list", "trailing comma", "invalid type: ...", "missing field `x`", ...)
// and the position where the reader stopped: lines counted from 1 by line feeds, the column being
// the number of bytes before the position on its line. Syntax faults stop just after the offending
// byte (so an empty text gives "EOF while parsing a value at line 1 column 0" and a leading
// byte-order mark "expected value at line 1 column 1"); a wrong scalar type or value stops just
// after that value; a wrong container type, and a missing field, stop at its opening or closing
// bracket; a duplicate field stops just after its key.
//
// Depth: the document counts as the first level; an array or object at the 128th level fails with
// "recursion limit exceeded". Skipped values count as well.
class Reader {
 public:
  Reader(std::string_view data, Input input);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool failed() const { return failed_; }
  const Error& error() const { assert(failed_); return error_; }
  Error take_error() { assert(failed_); return std::move(error_); }

  // Scalars. A value of another JSON type fails with "invalid type: <found>, expected <expected>".
  bool read_string(std::string& out, std::string_view expected = "a string");
  // The same without a copy: `out` stays valid until the next call on this reader.
  bool read_string_view(std::string_view& out, std::string_view expected = "a string");
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  // An integer 0..4294967295; other integers fail with "invalid value: integer `n`, expected u32",
  // numbers with a fraction or an exponent with "invalid type: floating point `x`, expected u32".
  bool read_u32(std::uint32_t& out, std::string_view expected = "u32");
  // Any value (depth counted).
  bool read_value(Value& out);
  // Any well-formed value, discarded (depth counted, strings checked as for read_string).
  bool skip_value();

  // Optional values: at_null() tells whether the next token starts with "n"; read_null() then
  // consumes `null` (failing with "expected ident" for anything else).
  bool at_null();
  bool read_null();

  // Objects. begin_object() consumes "{" (anything else fails with the invalid-type message naming
  // `expected`); then, until next_key() answers End: next_key(), colon(), read one value; then
  // end_object() consumes "}". The key (escapes decoded) stays valid until the next call on this
  // reader. A fault about the key itself (a duplicate) is raised with fail() before colon().
  enum class Next : std::uint8_t { Item, End, Failed };
  bool begin_object(std::string_view expected);
  Next next_key(std::string_view& key);
  bool colon();
  bool end_object();

  // Arrays, the same way: begin_array(), next_element() until End (on Item, read one value), end_array().
  bool begin_array(std::string_view expected);
  Next next_element();
  bool end_array();

  // After the whole document: only white space may follow, else "trailing characters".
  bool finish();

  // The next byte after white space, or -1 at the end of the text. Consumes only the white space.
  int peek();
  // Fails with `message` at the position the reader stopped (just after the last value read).
  // Always returns false.
  bool fail(std::string message);
  // Fails with `message` just after the next byte (after white space). Always returns false.
  bool fail_at_next(std::string message);
  // Fails with the invalid-type message for the next value, which is consumed to describe it.
  bool fail_invalid_type(std::string_view expected);

 private:
  enum class Where : std::uint8_t { Here, Next };
  struct Number;
  bool fault(std::string message, Where where);
  bool fault_at(std::string message, std::size_t index);
  void skip_white();
  bool parse_ident(std::string_view rest);
  bool parse_hex4(std::uint32_t& out);
  bool parse_escape();
  bool parse_string(std::string_view& out);
  bool parse_number(Number& n, bool value);
  bool enter();
  void leave();
  bool value_inner(Value* out);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  Input input_;
  int remaining_depth_ = 128;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
  // Per open container: whether its first member or element was already read.
  std::vector<bool> first_;
};

// How a C++ type is read and written. Specialize for each record type (see the example above).
// Provided: std::string, bool, std::uint32_t, text::Instant (RFC 3339), std::optional<T>,
// std::vector<T> ("a sequence") and json::Value.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::uint32_t> {
  static bool read(Reader& r, std::uint32_t& out) { return r.read_u32(out); }
  static void write(Writer& w, std::uint32_t v) { w.unsigned_number(v); }
};

// Written as RFC 3339 in UTC with "Z" and the shortest exact fraction (text::format_rfc3339);
// read from a string by text::parse_rfc3339 (any offset, converted to UTC). A string that is not
// a date-time fails with that parser's message just after the string; another JSON type with
// "invalid type: ..., expected an RFC 3339 formatted date and time string".
template <>
struct Codec<text::Instant> {
  static bool read(Reader& r, text::Instant& out);
  static void write(Writer& w, const text::Instant& v);
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

// null (or, inside a record, a missing key) is none; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.at_null()) {
      out.reset();
      return r.read_null();
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// A JSON array in stored order, each element read as T; the first element that fails fails the list.
template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    if (!r.begin_array("a sequence")) return false;
    out.clear();
    for (;;) {
      Reader::Next next = r.next_element();
      if (next == Reader::Next::Failed) return false;
      if (next == Reader::Next::End) break;
      T& item = out.emplace_back();
      if (!Codec<T>::read(r, item)) return false;
    }
    return r.end_array();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// What a missing key gives at the closing brace.
enum class Presence : std::uint8_t {
  Required,   // the read fails with "missing field `name`"
  Defaulted,  // the member keeps the value it has in a default-constructed record
  Optional,   // the member (a std::optional) is none
};

// One field of record R: its key, what a missing key gives, and how its value is read and written.
// `read` is only called with the reader positioned at the value (after the ":"); `write` writes
// the value only (the key is written by write_record).
template <class R>
struct Field {
  std::string_view name;
  Presence presence;
  bool (*read)(Reader&, R&);
  void (*write)(Writer&, const R&);
  // Optional fields: sets the member to none (a missing key).
  void (*clear)(R&) = nullptr;
};

namespace detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;

template <auto Member>
constexpr Field<RecordOf<Member>> member_field(std::string_view name, Presence presence) {
  using R = RecordOf<Member>;
  using T = TypeOf<Member>;
  Field<R> f{name, presence, [](Reader& r, R& rec) { return Codec<T>::read(r, rec.*Member); },
             [](Writer& w, const R& rec) { Codec<T>::write(w, rec.*Member); }};
  if constexpr (IsOptional<T>::value) f.clear = [](R& rec) { (rec.*Member).reset(); };
  return f;
}
}  // namespace detail

// A member that must be present.
template <auto Member>
constexpr Field<detail::RecordOf<Member>> required(std::string_view name) {
  return detail::member_field<Member>(name, Presence::Required);
}
// A member that keeps its default-constructed value when its key is missing. null is still of the
// wrong type unless the member is a std::optional.
template <auto Member>
constexpr Field<detail::RecordOf<Member>> defaulted(std::string_view name) {
  return detail::member_field<Member>(name, Presence::Defaulted);
}
// A std::optional member: missing or null is none; written as null when none.
template <auto Member>
constexpr Field<detail::RecordOf<Member>> optional(std::string_view name) {
  static_assert(detail::IsOptional<detail::TypeOf<Member>>::value, "an optional field needs a std::optional member");
  return detail::member_field<Member>(name, Presence::Optional);
}

// Reads a JSON object into `out` by its field table (at most 64 fields). `out` should be freshly
// default-constructed, since defaulted fields keep what it holds. A value that is not an object
// fails with "invalid type: <found>, expected <expected>" (e.g. "struct Project").
template <class R>
bool read_record(Reader& r, R& out, std::string_view expected,
                 std::type_identity_t<std::span<const Field<R>>> fields) {
  assert(fields.size() <= 64);
  if (!r.begin_object(expected)) return false;
  std::uint64_t seen = 0;
  std::string_view key;
  for (;;) {
    Reader::Next next = r.next_key(key);
    if (next == Reader::Next::Failed) return false;
    if (next == Reader::Next::End) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != key) ++i;
    if (i == fields.size()) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) {
      std::string message = "duplicate field `";
      message += fields[i].name;
      message += '`';
      return r.fail(std::move(message));
    }
    seen |= bit;
    if (!r.colon() || !fields[i].read(r, out)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    switch (fields[i].presence) {
      case Presence::Required: {
        std::string message = "missing field `";
        message += fields[i].name;
        message += '`';
        return r.fail(std::move(message));
      }
      case Presence::Defaulted: break;
      case Presence::Optional:
        if (fields[i].clear) fields[i].clear(out);
        break;
    }
  }
  return r.end_object();
}

// Writes `rec` as a JSON object: every field, in table order.
template <class R>
void write_record(Writer& w, const R& rec, std::type_identity_t<std::span<const Field<R>>> fields) {
  w.begin_object();
  for (const Field<R>& f : fields) {
    w.field_key(f.name);
    f.write(w, rec);
  }
  w.end_object();
}

// Reads one whole document of type T: the value, then only white space. No partial value is
// returned on failure.
template <class T>
Expected<T> read_document(std::string_view data, Input input) {
  Reader r(data, input);
  T value{};
  if (!Codec<T>::read(r, value) || !r.finish()) return r.take_error();
  return value;
}

// The byte entry point for content held as bytes (decrypted content): strings are checked to be UTF-8.
template <class T>
Expected<T> read_document(std::span<const std::uint8_t> bytes) {
  return read_document<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), Input::Bytes);
}

// Writes one whole document of type T in the given form (no final line break).
template <class T>
std::string write_document(const T& value, Form form) {
  Writer w(form);
  Codec<T>::write(w, value);
  return w.take();
}

// The same into a string reserved from `hint`, which then learns this text's size.
template <class T>
std::string write_document(const T& value, Form form, SizeHint& hint) {
  Writer w(form, hint.expected());
  Codec<T>::write(w, value);
  std::string text = w.take();
  hint.record(text.size());
  return text;
}

// The same in pieces into a sink; false when the sink stopped the writing.
template <class T>
bool write_document(const T& value, Form form, Sink& sink) {
  Writer w(form, sink);
  Codec<T>::write(w, value);
  return w.finish();
}

}  // namespace mvd::json
