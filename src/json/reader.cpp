/*
 * Pulls typed values out of one JSON text in a single forward pass, with pos_ as the only cursor.
 * Typed reads peek at the next byte, then hand over to the string, number or word scanners;
 * containers go through enter() and leave(), which keep the depth budget and a stack of first-item
 * flags in step. A fault from any of these is recorded once in fault_at() and stays, so callers
 * only pass false upwards. Whole values, kept or skipped, are read by recursion over the same
 * container calls that record readers use.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/number.hpp"
#include "text/time.hpp"

namespace mvd::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Bytes that end the fast scan of a string: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> make_string_stops() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
// Built at compile time. Bytes from 0x80 up are no stops: the scan runs over them and leaves their
// checking to the closing quote.
constexpr std::array<bool, 256> kStringStop = make_string_stops();

// Takes an int so that peek()'s -1 for the end of the text can be passed and is simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to U+10FFFF that is no surrogate, which parse_escape ensures. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // The range allowed for the second byte. Four lead bytes narrow it: E0 and F0 raise the lower
    // end to refuse overlong forms, ED lowers the upper end to refuse surrogates, and F4 lowers it
    // to stop at U+10FFFF. C0 and C1 could only start overlong forms and match no branch.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused here, before the bytes after the lead are touched.
    // Since i < n, the subtraction cannot wrap.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

void append_decimal(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

// Builds, for example: invalid type: boolean `true`, expected u32.
std::string invalid(std::string_view what, std::string_view found, std::string_view expected) {
  std::string m = "invalid ";
  m += what;
  m += ": ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

}  // namespace

// A JSON number as the reader found it.
struct Reader::Number {
  // Tells which one of u, i and f holds the number; the other two keep their zero.
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    std::string out;
    switch (kind) {
      case Kind::Unsigned:
        out = "integer `";
        append_decimal(out, u);
        break;
      case Kind::Signed:
        out = "integer `-";
        // Negated as unsigned, because -2^63 has no positive counterpart in int64_t. The minus
        // sign is already in the text, so i = -5 appends 5.
        append_decimal(out, 0 - static_cast<std::uint64_t>(i));
        break;
      case Kind::Float:
        out = "floating point `";
        out += detail::describe_float(f);
        break;
    }
    out += '`';
    return out;
  }
};

Reader::Reader(std::string_view data, Input input) : data_(data.data()), size_(data.size()), input_(input) {}

// --- faults -------------------------------------------------------------------------------------

bool Reader::fault_at(std::string message, std::size_t index) {
  // The first fault wins: a later one, raised while callers unwind, changes neither message nor
  // position.
  if (failed_) return false;
  failed_ = true;
  // Where::Next at the end of the text asks for one byte past it; the clamp turns that into the
  // end itself.
  index = std::min(index, size_);
  const char* begin = data_;
  const char* at = data_ + index;
  const char* line_start = begin;
  std::uint64_t line = 1;
  for (const char* p = begin; p < at; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(at - p)));
    if (p == nullptr) break;
    ++line;
    line_start = p + 1;
  }
  error_ = Error{std::move(message), true, line, static_cast<std::uint64_t>(at - line_start)};
  return false;
}

bool Reader::fault(std::string message, Where where) {
  // Next is for an offending byte that was only peeked at, Here for one already consumed; both put
  // the position just after it.
  return fault_at(std::move(message), where == Where::Here ? pos_ : pos_ + 1);
}

bool Reader::fail(std::string message) { return fault(std::move(message), Where::Here); }

bool Reader::fail_at_next(std::string message) {
  skip_white();
  return fault(std::move(message), Where::Next);
}

// --- tokens ---------------------------------------------------------------------------------------

void Reader::skip_white() {
  while (pos_ < size_) {
    const char c = data_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

int Reader::peek() {
  skip_white();
  return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : -1;
}

// Called with the word's first letter already consumed. Each byte is consumed before it is
// compared, so "nulx" faults after the x, while "nul" runs into the end of the text.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= size_) return fault(std::string(kEofValue), Where::Here);
    if (data_[pos_++] != expected) return fault("expected ident", Where::Here);
  }
  return true;
}

bool Reader::parse_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= size_) return fault(std::string(kEofString), Where::Here);
    const int v = hex_value(static_cast<unsigned char>(data_[pos_++]));
    if (v < 0) return fault("invalid escape", Where::Here);
    // Each digit shifts the sum by four bits: 00e9 runs through 0, 0, 14 and ends at 233.
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return true;
}

// After the backslash; appends the decoded character to scratch_.
bool Reader::parse_escape() {
  if (pos_ >= size_) return fault(std::string(kEofString), Where::Here);
  const char c = data_[pos_++];
  switch (c) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': break;
    default: return fault("invalid escape", Where::Here);
  }
  std::uint32_t n1;
  if (!parse_hex4(n1)) return false;
  // A trailing surrogate cannot come first. Letting it through would make append_utf8 write bytes
  // that are not valid UTF-8.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fault("lone leading surrogate in hex escape", Where::Here);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return true;
  }
  // A leading surrogate: the trailing one must follow as another \u escape.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= size_) return fault(std::string(kEofString), Where::Here);
    // Compared before it is consumed, unlike in parse_hex4, so the position stays in front of the
    // byte that does not fit.
    if (data_[pos_] != expected) return fault("unexpected end of hex escape", Where::Here);
    ++pos_;
  }
  std::uint32_t n2;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fault("lone leading surrogate in hex escape", Where::Here);
  // Each surrogate carries ten bits. D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 =
  // U+1F600. The largest pair gives U+10FFFF, the upper limit of append_utf8.
  append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// After the opening quote. `out` views the text itself when it holds no escape, else scratch_.
bool Reader::parse_string(std::string_view& out) {
  // begin stays at the first byte of the string for the UTF-8 check; start moves on to the first
  // byte not yet copied to scratch_.
  const std::size_t begin = pos_;
  std::size_t start = pos_;
  bool escaped = false;
  unsigned char high = 0;
  for (;;) {
    while (pos_ < size_) {
      const auto c = static_cast<unsigned char>(data_[pos_]);
      if (kStringStop[c]) break;
      // Collects the top bits, so a string of plain ASCII is known at its closing quote and needs
      // no second pass.
      high |= c;
      ++pos_;
    }
    if (pos_ >= size_) return fault(std::string(kEofString), Where::Here);
    const char c = data_[pos_];
    if (c == '"') {
      const std::size_t end = pos_;
      ++pos_;
      // Checks the raw bytes from begin, not the decoded text. Escapes are ASCII in the source and
      // decode to well-formed UTF-8, so the raw check covers the result too.
      if (input_ == Input::Bytes && (high & 0x80) != 0 &&
          !valid_utf8(reinterpret_cast<const unsigned char*>(data_ + begin), end - begin)) {
        return fault("invalid unicode code point", Where::Here);
      }
      if (escaped) {
        scratch_.append(data_ + start, end - start);
        // A view into scratch_, which the next string with an escape overwrites. Callers that read
        // on must copy it first.
        out = scratch_;
      } else {
        out = std::string_view(data_ + begin, end - begin);
      }
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        // Cleared at the first escape only; later escapes of the same string append to what is
        // already decoded.
        scratch_.clear();
        escaped = true;
      }
      // Copies the plain run before the backslash. For a\nb written with an escape, scratch_
      // receives "a", then the line feed, and "b" at the closing quote.
      scratch_.append(data_ + start, pos_ - start);
      ++pos_;
      if (!parse_escape()) return false;
      start = pos_;
      continue;
    }
    // Consumed first, so that the position falls after the control character.
    ++pos_;
    return fault("control character (\\u0000-\\u001F) found while parsing a string", Where::Here);
  }
}

// At '-' or a digit. With `value` false only the syntax is checked.
bool Reader::parse_number(Number& n, bool value) {
  // Remembered because the scan below only checks the syntax and sums up the integer part; a float
  // is converted afterwards from the same bytes.
  const std::size_t start = pos_;
  bool negative = false;
  if (data_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size_) return fault(std::string(kEofValue), Where::Here);
  const char first = data_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // JSON allows no leading zeros: 01 fails here, while 0, 0.5 and 0e1 go on.
    if (pos_ < size_ && is_digit(data_[pos_])) return fault("invalid number", Where::Next);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < size_ && is_digit(data_[pos_])) {
      const auto d = static_cast<std::uint64_t>(data_[pos_] - '0');
      if (!overflow) {
        // Tests before multiplying, so the sum never wraps. For 18446744073709551615 the last step
        // has d = 5 and a limit equal to the significand, so it fits; with a last digit of 6 the
        // limit is one lower and the number overflows.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + d;
        }
      }
      ++pos_;
    }
  } else {
    return fault("invalid number", Where::Here);
  }
  // An integer too large for 64 bits is not refused but becomes a double. The remaining digits
  // were still consumed, which keeps the syntax check complete.
  bool is_float = overflow;
  if (pos_ < size_ && data_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= size_) return fault(std::string(kEofValue), Where::Next);
    if (!is_digit(data_[pos_])) return fault("invalid number", Where::Next);
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (pos_ >= size_) return fault(std::string(kEofValue), Where::Here);
    if (!is_digit(data_[pos_++])) return fault("invalid number", Where::Here);
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  }
  // A skipped number ends here with n untouched, so its range plays no part.
  if (!value) return true;
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
      return true;
    }
    // Down to -2^63 as a signed integer; -0 and anything lower are floats.
    if (significand != 0 && significand <= std::uint64_t{1} << 63) {
      n.kind = Number::Kind::Signed;
      // The unsigned subtraction wraps to the two's complement pattern: 5 becomes -5, and 2^63
      // becomes the smallest int64_t without a signed overflow.
      n.i = static_cast<std::int64_t>(0 - significand);
      return true;
    }
  }
  n.kind = Number::Kind::Float;
  const char* b = data_ + start;
  const char* e = data_ + pos_;
  // Works independently of the locale and accepts the leading minus, so the whole token can be
  // passed.
  auto [ptr, ec] = std::from_chars(b, e, n.f);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range, or below its smallest step: tell them apart by the decimal exponent.
    const char* p = b + (negative ? 1 : 0);
    long long magnitude = 0;  // digits before the point, less leading zeros, or minus zeros after it
    bool seen_nonzero = false;
    // Finds the power of ten of the first nonzero digit. 1e400 has magnitude 1, and 1 + 400 > 0
    // means too large; 0.001e-400 has magnitude -2, and -2 - 400 means too small.
    for (; p < e && is_digit(*p); ++p) {
      if (*p != '0') seen_nonzero = true;
      if (seen_nonzero) ++magnitude;
    }
    if (p < e && *p == '.') {
      for (++p; p < e && is_digit(*p); ++p) {
        // Once a nonzero digit was seen, further fraction digits no longer move the magnitude.
        if (seen_nonzero) continue;
        if (*p != '0') {
          seen_nonzero = true;
        } else {
          --magnitude;
        }
      }
    }
    long long exponent = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
      ++p;
      bool exp_negative = false;
      if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
      // Capped at every step, so an exponent with any number of digits cannot overflow the sum.
      for (; p < e; ++p) exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000);
      if (exp_negative) exponent = -exponent;
    }
    if (magnitude + exponent > 0) return fault("number out of range", Where::Here);
    // Too small for a double: reads as zero and keeps its sign, which is no fault.
    n.f = negative ? -0.0 : 0.0;
    return true;
  }
  // The conversion must end exactly where the syntax scan ended.
  if (ec != std::errc() || ptr != e) return fault("invalid number", Where::Here);
  return true;
}

// Called with the opening bracket peeked at but not consumed. Starting from 128, the counter lets
// 127 containers be open at once; the next one brings it to zero and faults just after its
// bracket.
bool Reader::enter() {
  if (--remaining_depth_ == 0) return fault("recursion limit exceeded", Where::Next);
  ++pos_;
  // True means that nothing was taken from this container yet, so the next call accepts an item
  // without a comma before it.
  first_.push_back(true);
  return true;
}

// Undoes enter() when a closing bracket is consumed. A missing call would use up depth for
// siblings and leave the outer container with the wrong flag.
void Reader::leave() {
  ++remaining_depth_;
  first_.pop_back();
}

// --- typed reads --------------------------------------------------------------------------------

bool Reader::fail_invalid_type(std::string_view expected) {
  // Scalars are parsed in full, both to quote them in the message and to place the position behind
  // them. If the scalar itself is malformed, its syntax fault is reported instead. Arrays and
  // objects are only named and not entered.
  const int c = peek();
  std::string found;
  switch (c) {
    case -1: return fault(std::string(kEofValue), Where::Next);
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_string(s)) return false;
      found = "string ";
      detail::append_debug_quoted(found, s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n, true)) return false;
        found = n.describe();
        break;
      }
      return fault("expected value", Where::Next);
  }
  return fault(invalid("type", found, expected), Where::Here);
}

bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
  // The typed reads return at once after a fault, so a chain of calls needs no check between them
  // and pos_ stays put.
  if (failed_) return false;
  if (peek() != '"') return fail_invalid_type(expected);
  ++pos_;
  return parse_string(out);
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  std::string_view s;
  if (!read_string_view(s, expected)) return false;
  // Copies out of the view, which may point into scratch_.
  out.assign(s);
  return true;
}

bool Reader::read_bool(bool& out, std::string_view expected) {
  if (failed_) return false;
  const int c = peek();
  if (c == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so out counts only when the call returns true.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type(expected);
}

bool Reader::read_u32(std::uint32_t& out, std::string_view expected) {
  if (failed_) return false;
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_invalid_type(expected);
  Number n;
  if (!parse_number(n, true)) return false;
  // Integers out of range are faults of value, floats faults of type. 4294967296 and -1 are
  // integers; 1.0, 1e3, -0 and integers beyond 64 bits arrive as Float.
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(n.u);
        return true;
      }
      return fault(invalid("value", n.describe(), expected), Where::Here);
    case Number::Kind::Signed: return fault(invalid("value", n.describe(), expected), Where::Here);
    case Number::Kind::Float: break;
  }
  return fault(invalid("type", n.describe(), expected), Where::Here);
}

// Looks at one letter only. A word such as "nope" answers true here and fails in read_null().
bool Reader::at_null() { return !failed_ && peek() == 'n'; }

bool Reader::read_null() {
  if (failed_) return false;
  if (peek() != 'n') return fail_invalid_type("unit");
  ++pos_;
  return parse_ident("ull");
}

bool Reader::begin_object(std::string_view expected) {
  if (failed_) return false;
  const int c = peek();
  if (c != '{') return fail_invalid_type(expected);
  return enter();
}

Reader::Next Reader::next_key(std::string_view& key) {
  if (failed_) return Next::Failed;
  int c = peek();
  // The brace is left unconsumed for end_object(), so a missing field can still be reported at the
  // position before it.
  if (c == '}') return Next::End;
  // A comma counts only after an earlier member. In {,"a":1} the flag is still set, so the comma
  // falls through to the key check and fails there as no string.
  if (c == ',' && !first_.back()) {
    ++pos_;
    c = peek();
  } else if (c == -1) {
    fault("EOF while parsing an object", Where::Next);
    return Next::Failed;
  } else if (first_.back()) {
    first_.back() = false;
  } else {
    fault("expected `,` or `}`", Where::Next);
    return Next::Failed;
  }
  if (c == '"') {
    ++pos_;
    return parse_string(key) ? Next::Item : Next::Failed;
  }
  // Reached by a brace only after a comma, since a brace on its own was answered as End above.
  if (c == '}') {
    fault("trailing comma", Where::Next);
  } else if (c == -1) {
    fault(std::string(kEofValue), Where::Next);
  } else {
    fault("key must be a string", Where::Next);
  }
  return Next::Failed;
}

bool Reader::colon() {
  if (failed_) return false;
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c == -1) return fault("EOF while parsing an object", Where::Next);
  return fault("expected `:`", Where::Next);
}

// Meant to follow an End from next_key(), when the brace is the next byte. The other branches
// report what stands there if a caller stops early.
bool Reader::end_object() {
  if (failed_) return false;
  const int c = peek();
  if (c == '}') {
    ++pos_;
    leave();
    return true;
  }
  if (c == ',') return fault("trailing comma", Where::Next);
  if (c == -1) return fault("EOF while parsing an object", Where::Next);
  return fault("trailing characters", Where::Next);
}

bool Reader::begin_array(std::string_view expected) {
  if (failed_) return false;
  const int c = peek();
  if (c != '[') return fail_invalid_type(expected);
  return enter();
}

Reader::Next Reader::next_element() {
  if (failed_) return Next::Failed;
  int c = peek();
  // Works like next_key(), with the closing bracket left for end_array(). On Item the cursor
  // stands at the value, which the caller must read before asking again.
  if (c == ']') return Next::End;
  if (c == ',' && !first_.back()) {
    ++pos_;
    c = peek();
  } else if (c == -1) {
    fault("EOF while parsing a list", Where::Next);
    return Next::Failed;
  } else if (first_.back()) {
    // Any byte except the closing bracket passes as the first element: [,1] answers Item, and the
    // value read then fails with "expected value".
    first_.back() = false;
  } else {
    fault("expected `,` or `]`", Where::Next);
    return Next::Failed;
  }
  if (c == ']') {
    fault("trailing comma", Where::Next);
    return Next::Failed;
  }
  if (c == -1) {
    fault(std::string(kEofValue), Where::Next);
    return Next::Failed;
  }
  return Next::Item;
}

bool Reader::end_array() {
  if (failed_) return false;
  const int c = peek();
  if (c == ']') {
    // Consumes the bracket and closes the level together; the outer container's flag is on top
    // again afterwards.
    ++pos_;
    leave();
    return true;
  }
  if (c == ',') return fault("trailing comma", Where::Next);
  if (c == -1) return fault("EOF while parsing a list", Where::Next);
  return fault("trailing characters", Where::Next);
}

bool Reader::finish() {
  if (failed_) return false;
  skip_white();
  // A second value after the document is refused as well: "1 2" fails just after the 2.
  if (pos_ < size_) return fault("trailing characters", Where::Next);
  return true;
}

// --- whole values ---------------------------------------------------------------------------------

bool Reader::read_value(Value& out) {
  if (failed_) return false;
  return value_inner(&out);
}

bool Reader::skip_value() {
  if (failed_) return false;
  return value_inner(nullptr);
}

// Reads one value into *out, or only checks it when out is null. Recursion is bounded by the
// depth limit.
bool Reader::value_inner(Value* out) {
  // Both modes take the same path through the tokens, so a skipped value meets the same depth
  // limit and string checks as a kept one.
  const int c = peek();
  switch (c) {
    case -1: return fault(std::string(kEofValue), Where::Next);
    case 'n':
      ++pos_;
      // Stored before the rest of the word is checked; on a fault the caller gets false and must
      // not use the target.
      if (out) *out = Value();
      return parse_ident("ull");
    case 't':
      ++pos_;
      if (out) *out = Value::boolean(true);
      return parse_ident("rue");
    case 'f':
      ++pos_;
      if (out) *out = Value::boolean(false);
      return parse_ident("alse");
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_string(s)) return false;
      if (out) *out = Value::string(std::string(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      Value::Array elements;
      for (;;) {
        const Next next = next_element();
        if (next == Next::Failed) return false;
        if (next == Next::End) break;
        if (out) {
          // The new element is filled in place. Its address holds during the recursion, because
          // this vector grows again only after the inner call has returned.
          if (!value_inner(&elements.emplace_back())) return false;
        } else if (!value_inner(nullptr)) {
          return false;
        }
      }
      if (!end_array()) return false;
      if (out) *out = Value::array(std::move(elements));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      Value object = Value::object();
      std::string_view key;
      for (;;) {
        const Next next = next_key(key);
        if (next == Next::Failed) return false;
        if (next == Next::End) break;
        // Copied before the value is read: the key may be a view of scratch_, which a string
        // inside the value can overwrite.
        std::string name(key);
        if (!colon()) return false;
        if (out) {
          Value member;
          if (!value_inner(&member)) return false;
          // Repeated names are not refused here, unlike in read_record; each one is handed to
          // set() in document order.
          object.set(std::move(name), std::move(member));
        } else if (!value_inner(nullptr)) {
          return false;
        }
      }
      if (!end_object()) return false;
      if (out) *out = std::move(object);
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        // When skipping, only the syntax is checked and n is not filled in, so it must not be used
        // below.
        if (!parse_number(n, out != nullptr)) return false;
        if (out) {
          switch (n.kind) {
            case Number::Kind::Unsigned: *out = Value::unsigned_integer(n.u); break;
            case Number::Kind::Signed: *out = Value::signed_integer(n.i); break;
            case Number::Kind::Float: *out = Value::floating(n.f); break;
          }
        }
        return true;
      }
      return fault("expected value", Where::Next);
  }
}

// --- date-times ---------------------------------------------------------------------------------

bool Codec<text::Instant>::read(Reader& r, text::Instant& out) {
  std::string_view s;
  if (!r.read_string_view(s, "an RFC 3339 formatted date and time string")) return false;
  // The view is parsed before the reader is used again, while it is still valid.
  const text::TimeParseResult parsed = text::parse_rfc3339(s);
  // The string is already consumed, so the date-time parser's message is placed just after the
  // closing quote.
  if (!parsed.ok()) return r.fail(std::string(parsed.error));
  out = parsed.value;
  return true;
}

void Codec<text::Instant>::write(Writer& w, const text::Instant& v) { w.date_time(v); }

}  // namespace mvd::json
