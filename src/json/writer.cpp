#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "text/uninitialized.hpp"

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
constexpr char kHex[] = "0123456789abcdef";

// The most bytes one input byte becomes (\u00xx).
constexpr std::size_t kMaxEscapeSize = 6;
// escape_run may write up to this many bytes past the text's end (garbage that is overwritten).
constexpr std::size_t kEscapeSlack = 8;
// What a string writer exposes of its reservation at a time (zero-filled first where the library
// cannot leave new bytes unset).
constexpr std::size_t kStringStep = 64 * 1024;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Whether any of the eight bytes needs an escape: below 0x20, '"' or '\'. Exact as a whole (a
// borrow can only mark bytes above one that really matches).
inline bool word_needs_escape(std::uint64_t w) {
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t backslash = (b - kOnes) & ~b;
  return ((control | quote | backslash) & kHighs) != 0;
}

// Writes s..e escaped at `out` (room for kMaxEscapeSize bytes per input byte and kEscapeSlack
// more); answers the end.
char* escape_run(const char* s, const char* e, char* out) {
  while (s < e) {
    if (e - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      if (!word_needs_escape(w)) {
        std::memcpy(out, &w, 8);
        s += 8;
        out += 8;
        continue;
      }
    }
    if (e - s < 8) {
      // The tail, padded with blanks (which need no escape) into one word.
      std::uint64_t w = kOnes * ' ';
      const auto n = static_cast<std::size_t>(e - s);
      std::memcpy(&w, s, n);
      if (!word_needs_escape(w)) {
        std::memcpy(out, &w, 8);  // the caller leaves room for a whole word
        return out + n;
      }
    }
    const auto c = static_cast<unsigned char>(*s++);
    const char esc = kEscape[c];
    if (esc == 0) {
      *out++ = static_cast<char>(c);
    } else if (esc == 'u') {
      std::memcpy(out, "\\u00", 4);
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xf];
      out += 6;
    } else {
      out[0] = '\\';
      out[1] = esc;
      out += 2;
    }
  }
  return out;
}

// Two spaces per level, copied from here.
constexpr std::size_t kSpaces = 256;
constexpr std::array<char, kSpaces> make_spaces() {
  std::array<char, kSpaces> t{};
  for (char& c : t) c = ' ';
  return t;
}
constexpr std::array<char, kSpaces> kIndent = make_spaces();
// Indents up to this size are written with one copy of this size.
constexpr std::size_t kShortIndent = 32;
// Field names up to this size are written by field_key without a check of their size.
constexpr std::size_t kShortName = 32;

void wipe_bytes(char* p, std::size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  // Keeps the stores: the compiler must assume the memory is read.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // In runs, so that the room made for the escapes stays small.
  constexpr std::size_t kRun = 4096;
  const char* s = text.data();
  const char* const e = s + text.size();
  while (s < e) {
    const std::size_t run = std::min(static_cast<std::size_t>(e - s), kRun);
    const std::size_t start = out.size();
    text::resize_uninitialized(out, start + run * kMaxEscapeSize + kEscapeSlack);
    char* o = escape_run(s, s + run, out.data() + start);
    out.resize(static_cast<std::size_t>(o - out.data()));
    s += run;
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

Writer::Writer(Form form, std::size_t reserve) : Writer(form, std::string(), reserve) {}

Writer::Writer(Form form, std::string&& into, std::size_t reserve)
    : form_(form), buf_(std::move(into)), start_(buf_.size()) {
  if (reserve > buf_.capacity() - start_) buf_.reserve(start_ + reserve);
  text::resize_uninitialized(buf_, std::min(buf_.capacity(), start_ + kStringStep));
  pos_ = buf_.data() + start_;
  end_ = buf_.data() + buf_.size();
}

Writer::Writer(Form form, Sink& sink) : form_(form), sink_(&sink) {
  text::resize_uninitialized(buf_, kChunkSize);
  pos_ = buf_.data();
  end_ = pos_ + buf_.size();
}

Writer::~Writer() {
  if (wipe_) wipe_bytes(buf_.data(), buf_.size());
}

void Writer::make_room(std::size_t n) {
  assert(n <= kChunkSize);
  if (sink_ != nullptr) {
    flush();
    return;
  }
  const std::size_t used = this->used();
  const std::size_t want = used + n;
  // Steps that grow with the text up to kStringStep, so that a small text stays small.
  std::size_t target = std::max(want, used + std::clamp<std::size_t>(used, 256, kStringStep));
  // Inside the reservation, expose no more than it holds; beyond it the string must move.
  if (want <= buf_.capacity()) target = std::min(target, buf_.capacity());
  if (wipe_ && target > buf_.capacity()) {
    // Moving the text would leave a copy of it behind: move it by hand and wipe the old one.
    std::string bigger;
    bigger.reserve(std::max(target, 2 * buf_.capacity()));
    bigger.assign(buf_.data(), used);
    wipe_bytes(buf_.data(), buf_.size());
    buf_ = std::move(bigger);
  }
  text::resize_uninitialized(buf_, target);
  pos_ = buf_.data() + used;
  end_ = buf_.data() + buf_.size();
}

void Writer::flush() {
  const std::size_t n = used();
  if (n > 0 && !stopped_) stopped_ = !sink_->put(buf_.data(), n);
  handed_ += n;
  pos_ = buf_.data();
}

std::string Writer::take() {
  assert(sink_ == nullptr);
  buf_.resize(used());
  pos_ = end_ = nullptr;
  return std::move(buf_);
}

bool Writer::finish() {
  assert(sink_ != nullptr);
  flush();
  return !stopped_;
}

void Writer::newline_and_indent(std::size_t depth) {
  std::size_t spaces = 2 * depth;
  if (spaces <= kShortIndent) {
    // One fixed-size copy; the spaces past the indent are overwritten by what follows.
    reserve_room(1 + kShortIndent);
    char* p = pos_;
    *p = '\n';
    std::memcpy(p + 1, kIndent.data(), kShortIndent);
    pos_ = p + 1 + spaces;
    return;
  }
  reserve_room(1);
  *pos_++ = '\n';
  while (spaces > 0) {
    const std::size_t piece = std::min(spaces, kSpaces);
    reserve_room(piece);
    std::memcpy(pos_, kIndent.data(), piece);
    pos_ += piece;
    spaces -= piece;
  }
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;  // the outermost value
  // An array element.
  if (has_items_.back()) {
    reserve_room(1);
    *pos_++ = ',';
  }
  has_items_.back() = true;
  if (form_ == Form::File) newline_and_indent(has_items_.size());
}

void Writer::put_quoted(std::string_view text) {
  const char* s = text.data();
  const char* const e = s + text.size();
  if (text.size() <= (kChunkSize - kEscapeSlack) / kMaxEscapeSize - 2) {
    reserve_room(text.size() * kMaxEscapeSize + 2 + kEscapeSlack);
    char* p = pos_;
    *p++ = '"';
    p = escape_run(s, e, p);
    *p++ = '"';
    pos_ = p;
    return;
  }
  // A long text: in runs that fit the buffer.
  reserve_room(1);
  *pos_++ = '"';
  while (s < e) {
    reserve_room(kMaxEscapeSize * 64 + kEscapeSlack);
    const std::size_t run = std::min(static_cast<std::size_t>(e - s),
                                     static_cast<std::size_t>(end_ - pos_ - kEscapeSlack) / kMaxEscapeSize);
    pos_ = escape_run(s, s + run, pos_);
    s += run;
  }
  reserve_room(1);
  *pos_++ = '"';
}

void Writer::begin_object() {
  before_value();
  reserve_room(1);
  *pos_++ = '{';
  has_items_.push_back(false);
}

void Writer::key(std::string_view name) {
  assert(!has_items_.empty() && !after_key_);
  if (has_items_.back()) {
    reserve_room(1);
    *pos_++ = ',';
  }
  has_items_.back() = true;
  if (form_ == Form::File) newline_and_indent(has_items_.size());
  put_quoted(name);
  reserve_room(2);
  char* p = pos_;
  *p++ = ':';
  if (form_ == Form::File) *p++ = ' ';
  pos_ = p;
  after_key_ = true;
}

void Writer::field_key(std::string_view name) {
  assert(!has_items_.empty() && !after_key_);
  assert(std::all_of(name.begin(), name.end(), [](char c) { return kEscape[static_cast<unsigned char>(c)] == 0; }));
  const std::size_t spaces = form_ == Form::File ? 2 * has_items_.size() : 0;
  if (spaces > kShortIndent || name.size() > kShortName) {
    key(name);
    return;
  }
  // ",", line break and indent, the quoted name and ": ", each with one copy of fixed size.
  reserve_room(2 + kShortIndent + 1 + kShortName + 3);
  char* p = pos_;
  if (has_items_.back()) *p++ = ',';
  has_items_.back() = true;
  if (form_ == Form::File) {
    *p = '\n';
    std::memcpy(p + 1, kIndent.data(), kShortIndent);
    p += 1 + spaces;
  }
  *p = '"';
  std::memcpy(p + 1, name.data(), name.size());
  p += 1 + name.size();
  p[0] = '"';
  p[1] = ':';
  p[2] = ' ';
  pos_ = p + (form_ == Form::File ? 3 : 2);
  after_key_ = true;
}

void Writer::end_object() { end_container('}'); }

void Writer::end_container(char bracket) {
  assert(!has_items_.empty() && !after_key_);
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (had && form_ == Form::File) newline_and_indent(has_items_.size());
  reserve_room(1);
  *pos_++ = bracket;
}

void Writer::begin_array() {
  before_value();
  reserve_room(1);
  *pos_++ = '[';
  has_items_.push_back(false);
}

void Writer::end_array() { end_container(']'); }

void Writer::string(std::string_view text) {
  before_value();
  put_quoted(text);
}

void Writer::boolean(bool value) {
  before_value();
  reserve_room(5);
  if (value) {
    std::memcpy(pos_, "true", 4);
    pos_ += 4;
  } else {
    std::memcpy(pos_, "false", 5);
    pos_ += 5;
  }
}

void Writer::unsigned_number(std::uint64_t value) {
  before_value();
  reserve_room(24);
  pos_ = std::to_chars(pos_, end_, value).ptr;
}

void Writer::signed_number(std::int64_t value) {
  before_value();
  reserve_room(24);
  pos_ = std::to_chars(pos_, end_, value).ptr;
}

void Writer::float_number(double value) {
  before_value();
  if (!std::isfinite(value)) {
    reserve_room(4);
    std::memcpy(pos_, "null", 4);
    pos_ += 4;
    return;
  }
  reserve_room(48);
  char* start = pos_;
  pos_ = std::to_chars(pos_, pos_ + 40, value).ptr;
  // Keep it a float when read back.
  if (std::string_view(start, static_cast<std::size_t>(pos_ - start)).find_first_of(".eE") == std::string_view::npos) {
    std::memcpy(pos_, ".0", 2);
    pos_ += 2;
  }
}

void Writer::null() {
  before_value();
  reserve_room(4);
  std::memcpy(pos_, "null", 4);
  pos_ += 4;
}

void Writer::date_time(text::Instant value, text::Zone zone) {
  before_value();
  reserve_room(text::kMaxRfc3339Size + 2);
  *pos_++ = '"';
  pos_ = dates_.write(pos_, value, zone);
  *pos_++ = '"';
}

void Writer::begin_raw_string() {
  before_value();
  reserve_room(1);
  *pos_++ = '"';
}

char* Writer::raw_room(std::size_t& room) {
  reserve_room(64);
  room = static_cast<std::size_t>(end_ - pos_);
  return pos_;
}

void Writer::raw(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = 0;
    char* at = raw_room(room);
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(at, bytes.data(), n);
    raw_commit(n);
    bytes.remove_prefix(n);
  }
}

void Writer::end_raw_string() {
  reserve_room(1);
  *pos_++ = '"';
}

}  // namespace mvd::json
