#include "json/writer.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

namespace mvd::json {

namespace {

// Which bytes need an escape, and which one: 0 none, 'u' the \u00xx form, else the letter.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

void append_unsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    out += '\\';
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(text[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += e;
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

Writer::Writer(Form form) : form_(form) {}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;  // the outermost value
  // An array element.
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (form_ == Form::File) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::key(std::string_view name) {
  assert(!has_items_.empty() && !after_key_);
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (form_ == Form::File) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
  append_quoted(out_, name);
  if (form_ == Form::File) {
    out_ += ": ";
  } else {
    out_ += ':';
  }
  after_key_ = true;
}

void Writer::end_object() { end_container('}'); }

void Writer::end_container(char bracket) {
  assert(!has_items_.empty() && !after_key_);
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (had && form_ == Form::File) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
  out_ += bracket;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() { end_container(']'); }

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_number(std::uint64_t value) {
  before_value();
  append_unsigned(out_, value);
}

void Writer::signed_number(std::int64_t value) {
  before_value();
  if (value < 0) {
    out_ += '-';
    append_unsigned(out_, 0 - static_cast<std::uint64_t>(value));
  } else {
    append_unsigned(out_, static_cast<std::uint64_t>(value));
  }
}

void Writer::float_number(double value) {
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  out_ += digits;
  // Keep it a float when read back.
  if (digits.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace mvd::json
