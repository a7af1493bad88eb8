#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/writer.hpp"

namespace mvd::json {

// A generic JSON value (command arguments and the like). Integers are kept apart from floats, and
// negative integers apart from non-negative ones, so that a u32 check can tell a negative or
// too-large integer (invalid value) from a float (invalid type):
//   - a JSON integer from 0 to 18446744073709551615 is an unsigned integer;
//   - a negative JSON integer down to -9223372036854775808 is a signed integer;
//   - every other number (a fraction, an exponent, or an integer beyond those ranges) is a float;
//     "-0" is the float -0.0.
// Objects keep their members in document order. A key that occurs again in the same object replaces
// the earlier value in place (the member keeps the first occurrence's position), so every key occurs
// at most once and find() sees the last value given.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object };

  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  static Value null();
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t n);
  static Value signed_integer(std::int64_t n);  // non-negative values are stored as unsigned
  static Value floating(double d);
  static Value string(std::string s);
  static Value array();
  static Value array(Array elements);
  static Value object();
  static Value object(Object members);  // members must have distinct keys

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor asserts the kind.
  bool as_bool() const;
  bool integer_negative() const;              // Integer: below zero
  std::uint64_t integer_magnitude() const;    // Integer: the absolute value
  std::optional<std::uint64_t> as_u64() const;  // Integer >= 0, else none
  std::optional<std::int64_t> as_i64() const;   // Integer in the i64 range, else none
  double as_float() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Object: the value under `key`, or nullptr when absent (or when this is not an object).
  const Value* find(std::string_view key) const;
  // Object: sets `key`, replacing an existing member's value in place, else appending.
  void set(std::string key, Value value);

  // The found-value wording of the reader's invalid-type message: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string describe() const;

  bool operator==(const Value&) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Defined here, after Value, since it holds a Value; what needs it complete comes below.
struct Value::Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value Value::null() { return Value(); }
inline Value Value::array() { return array(Array{}); }
inline Value Value::object() { return object(Object{}); }

// Parses one whole JSON text into a Value, with the reader's messages and positions (see
// reader.hpp): depth limit 127, only white space after the value, and for Input::Bytes every
// string checked to be UTF-8.
Expected<Value> parse_value(std::string_view text);
Expected<Value> parse_value(std::string_view data, Input input);
Expected<Value> parse_value(std::span<const std::uint8_t> bytes);  // Input::Bytes

// Writes a Value in either form (object members in their order).
void write_value(Writer& w, const Value& value);
std::string to_json(const Value& value, Form form);

// Decoding a parsed value, with the reader's wording and no position:
//   "invalid type: floating point `1.5`, expected u32", "invalid value: integer `-1`, expected u32",
//   "invalid type: null, expected a string", ...
Expected<std::uint32_t> value_to_u32(const Value& value);
Expected<bool> value_to_bool(const Value& value);
Expected<std::string> value_to_string(const Value& value);

}  // namespace mvd::json
