/*
 * Builds, inspects, compares, prints and decodes generic JSON values, all on top of one variant,
 * `v_`, whose active alternative is the value's kind. The factories pick that alternative by
 * index, and the accessors read it back by the same index. Text comes in through `read_document`
 * and goes out through `write_value`, which walks the tree recursively and drives a `Writer`. The
 * `value_to_*` functions turn a value into a plain C++ type or an error that quotes `describe()`.
 */
#include "json/value.hpp"

#include <cassert>
#include <charconv>
#include <limits>

#include "json/number.hpp"
#include "json/reader.hpp"

namespace mvd::json {

namespace {
// Must list the alternatives of `v_` in their declared order, since each emplace, get and index
// test here goes by these numbers.
enum Index : std::size_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code can be dropped.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

Error decode_error(std::string_view what, const Value& found, std::string_view expected) {
  std::string m = "invalid ";
  m += what;
  m += ": ";
  m += found.describe();
  m += ", expected ";
  m += expected;
  return Error{std::move(m), false, 0, 0};
}
}  // namespace

Value Value::boolean(bool b) {
  Value v;
  v.v_.emplace<kBool>(b);
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  Value v;
  v.v_.emplace<kUnsigned>(n);
  return v;
}

Value Value::signed_integer(std::int64_t n) {
  // Gives every integer one representation: `integer_negative()` looks only at the index, and a 5
  // stored as signed would compare unequal to a 5 stored as unsigned.
  if (n >= 0) return unsigned_integer(static_cast<std::uint64_t>(n));
  Value v;
  v.v_.emplace<kSigned>(n);
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.v_.emplace<kFloat>(d);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.v_.emplace<kString>(std::move(s));
  return v;
}

Value Value::array(Array elements) {
  Value v;
  v.v_.emplace<kArray>(std::move(elements));
  return v;
}

Value Value::object(Object members) {
  Value v;
  v.v_.emplace<kObject>(std::move(members));
  return v;
}

Value::Kind Value::kind() const {
  switch (v_.index()) {
    case kNull: return Kind::Null;
    case kBool: return Kind::Boolean;
    case kUnsigned:
    case kSigned: return Kind::Integer;
    case kFloat: return Kind::Float;
    case kString: return Kind::String;
    case kArray: return Kind::Array;
    default: return Kind::Object;
  }
}

bool Value::as_bool() const { return std::get<kBool>(v_); }

bool Value::integer_negative() const {
  assert(kind() == Kind::Integer);
  return v_.index() == kSigned;
}

std::uint64_t Value::integer_magnitude() const {
  assert(kind() == Kind::Integer);
  // Negates in unsigned arithmetic, because the lowest int64 has no positive int64 counterpart. -1
  // converts to 2^64 - 1, and 0 minus that wraps to 1.
  if (v_.index() == kSigned) return 0 - static_cast<std::uint64_t>(std::get<kSigned>(v_));
  return std::get<kUnsigned>(v_);
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (v_.index() == kUnsigned) return std::get<kUnsigned>(v_);
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (v_.index() == kSigned) return std::get<kSigned>(v_);
  // Compared as unsigned before the cast: 9223372036854775807 passes, while 9223372036854775808
  // gives none.
  if (v_.index() == kUnsigned && std::get<kUnsigned>(v_) <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    return static_cast<std::int64_t>(std::get<kUnsigned>(v_));
  }
  return std::nullopt;
}

double Value::as_float() const { return std::get<kFloat>(v_); }
const std::string& Value::as_string() const { return std::get<kString>(v_); }
const Value::Array& Value::as_array() const { return std::get<kArray>(v_); }
Value::Array& Value::as_array() { return std::get<kArray>(v_); }
const Value::Object& Value::as_object() const { return std::get<kObject>(v_); }
Value::Object& Value::as_object() { return std::get<kObject>(v_); }

// A linear scan. The pointer refers into the member vector, so a later `set()` that appends may
// leave it dangling.
const Value* Value::find(std::string_view key) const {
  if (v_.index() != kObject) return nullptr;
  for (const Member& m : std::get<kObject>(v_)) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void Value::set(std::string key, Value value) {
  // Throws `std::bad_variant_access` unless this is already an object; a null is not turned into
  // one.
  Object& members = std::get<kObject>(v_);
  for (Member& m : members) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  members.push_back(Member{std::move(key), std::move(value)});
}

std::string Value::describe() const {
  std::string out;
  switch (v_.index()) {
    case kNull: return "null";
    case kBool: return std::get<kBool>(v_) ? "boolean `true`" : "boolean `false`";
    case kUnsigned:
    case kSigned:
      out = "integer `";
      // The sign goes in separately because the digits come from the unsigned magnitude.
      if (integer_negative()) out += '-';
      append_decimal(out, integer_magnitude());
      out += '`';
      return out;
    case kFloat:
      out = "floating point `";
      out += detail::describe_float(std::get<kFloat>(v_));
      out += '`';
      return out;
    case kString:
      out = "string ";
      detail::append_debug_quoted(out, std::get<kString>(v_));
      return out;
    case kArray: return "sequence";
    default: return "map";
  }
}

// The variant compares the index first, so integer 1 differs from float 1.0. Objects are equal
// only with the same members in the same order, and a NaN is unequal to itself.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

Expected<Value> parse_value(std::string_view text) { return parse_value(text, Input::Text); }

Expected<Value> parse_value(std::string_view data, Input input) {
  return read_document<Value>(data, input);
}

Expected<Value> parse_value(std::span<const std::uint8_t> bytes) {
  return read_document<Value>(bytes);
}

// Recurses once per nesting level. A non-finite float comes out as null, so such a value does not
// survive a round trip.
void write_value(Writer& w, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: w.null(); return;
    case Value::Kind::Boolean: w.boolean(value.as_bool()); return;
    case Value::Kind::Integer:
      if (value.integer_negative()) {
        // Neither optional can be empty here: a negative integer is held as int64, any other as
        // uint64.
        w.signed_number(*value.as_i64());
      } else {
        w.unsigned_number(*value.as_u64());
      }
      return;
    case Value::Kind::Float: w.float_number(value.as_float()); return;
    case Value::Kind::String: w.string(value.as_string()); return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : value.as_array()) write_value(w, e);
      w.end_array();
      return;
    case Value::Kind::Object:
      w.begin_object();
      for (const Value::Member& m : value.as_object()) {
        // The key must come right before its value: it makes the writer skip the comma and line
        // break that an array element would get.
        w.key(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      return;
  }
}

std::string to_json(const Value& value, Form form) {
  Writer w(form);
  write_value(w, value);
  return w.take();
}

Expected<std::uint32_t> value_to_u32(const Value& value) {
  if (value.kind() != Value::Kind::Integer) return decode_error("type", value, "u32");
  // The sign is tested as well because the magnitude loses it: -1 has magnitude 1 and would pass
  // the range check. 4294967295 is accepted, 4294967296 is an invalid value.
  if (value.integer_negative() || value.integer_magnitude() > std::numeric_limits<std::uint32_t>::max()) {
    return decode_error("value", value, "u32");
  }
  return static_cast<std::uint32_t>(value.integer_magnitude());
}

Expected<bool> value_to_bool(const Value& value) {
  if (value.kind() != Value::Kind::Boolean) return decode_error("type", value, "a boolean");
  return value.as_bool();
}

Expected<std::string> value_to_string(const Value& value) {
  if (value.kind() != Value::Kind::String) return decode_error("type", value, "a string");
  return value.as_string();
}

}  // namespace mvd::json
