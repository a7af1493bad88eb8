/*
 * Decodes, checks, trims, lower-cases and classifies UTF-8 text, with ICU supplying the Unicode
 * properties and case mapping. Nearly everything that looks at characters goes through
 * detail::decode_one, so validation, lossy conversion and trimming agree on where an ill-formed
 * sequence ends. The case-insensitive comparisons are built on lower_key, which repairs its input
 * first. transcript_folder_name derives a folder name from a path by UTF-16 code units, not by
 * bytes.
 */
#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace mvd::text {

namespace detail {

// Needs i < bytes.size() and moves i by at least one byte, which is what ends the callers' loops.
// The lead byte gives the length and top bits, and each further byte adds six: E2 82 AC goes from
// 0x2 through 0x82 to 0x20AC.
char32_t decode_one(std::string_view bytes, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    // A smaller second byte would be an overlong form of a code point that fits in two bytes; the
    // F0 case below likewise excludes those that fit in three.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, or a lead that can begin no valid sequence, is consumed alone.
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= bytes.size()) {
      i = j;
      return 0xFFFD;
    }
    const unsigned char c = b(j);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) {
      // That byte is then decoded afresh as a lead: E2 41 gives U+FFFD and then "A".
      i = j;  // the maximal subpart ends before the offending byte
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace detail

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, eight bytes at a time.
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // The mask picks the top bit of each byte, so zero means eight ASCII bytes, in either byte
      // order.
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t start = i;
    const char32_t cp = detail::decode_one(bytes, i);
    // A genuine U+FFFD is three bytes EF BF BD; a replacement for bad input never spans those.
    if (cp == 0xFFFD && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a first guess: one bad byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size() + 8);
  for_each_code_point(bytes, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

namespace {

// Byte offset just past the leading white space.
std::size_t white_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_white_space(detail::decode_one(s, next))) break;
    i = next;
  }
  return i;
}

// Byte offset at which the trailing white space begins.
std::size_t white_suffix_start(std::string_view s) {
  // The scan runs forward because decode_one does. "a b " gives 3, since the inner blank is passed
  // by the later "b"; a text of white space alone gives 0.
  std::size_t end = 0;  // end of the last code point that is not white space
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = detail::decode_one(s, i);
    if (!is_white_space(cp)) end = i;
  }
  return end;
}

}  // namespace

std::string trim_start(std::string_view s) { return std::string(s.substr(white_prefix(s))); }

std::string trim_end(std::string_view s) { return std::string(s.substr(0, white_suffix_start(s))); }

std::string trim(std::string_view s) {
  const std::size_t start = white_prefix(s);
  // For a blank text white_suffix_start answers 0, so leaving here keeps the subtraction below
  // from wrapping.
  if (start == s.size()) return {};
  return std::string(s.substr(start, white_suffix_start(s) - start));
}

bool is_blank(std::string_view s) { return white_prefix(s) == s.size(); }

std::string lower_key(std::string_view s) {
  const std::string valid = utf8_lossy(s);
  bool ascii = true;
  // Pure ASCII text takes the short way and never needs ICU.
  for (unsigned char c : valid) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(valid);

  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  // The root locale "" (never NULL, which would mean the process's default locale).
  thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &err));
  }();
  if (!map) return ascii_lower(valid);
  // Lower-casing can lengthen the text: "İ" grows from two bytes to three. If the spare room is
  // too small, ICU answers the size needed and the second attempt uses exactly that.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each attempt, because ICU functions do nothing when handed an error code that
    // already holds a failure.
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           valid.data(), static_cast<int32_t>(valid.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Unreachable in practice (ICU fails only on memory exhaustion); fall back to ASCII folding.
  return ascii_lower(valid);
}

int compare_lower(std::string_view a, std::string_view b) {
  // std::string compares its bytes as unsigned values, which for UTF-8 is also code point order.
  // Both keys are built anew on every call.
  const int c = lower_key(a).compare(lower_key(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool less_lower(std::string_view a, std::string_view b) { return compare_lower(a, b) < 0; }

bool equal_lower(std::string_view a, std::string_view b) { return compare_lower(a, b) == 0; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_hex_color(std::string_view s) {
  const std::string t = trim(s);
  // Lengths count the "#", and this test also makes reading t[0] valid for an empty text.
  if (t.size() != 4 && t.size() != 7) return false;
  if (t[0] != '#') return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

bool is_ascii_letter_or_digit(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
}

}  // namespace

std::string transcript_folder_name(std::string_view path) {
  constexpr std::size_t kLongest = 200;
  std::string name;
  name.reserve(path.size());
  std::uint32_t hash = 0;  // wraps as the signed 32-bit hash does
  // Only ASCII units are kept, so the cast to char loses nothing and name gains one byte per
  // UTF-16 unit. The hash takes the original unit, even where the name gets "-".
  const auto take_unit = [&](char32_t unit, bool kept) {
    hash = hash * 31 + static_cast<std::uint32_t>(unit);
    name.push_back(kept ? static_cast<char>(unit) : '-');
  };
  for_each_code_point(path, [&](char32_t cp) {
    // U+1F600 splits into 0xD83D and 0xDE00, since 0xF600 >> 10 is 0x3D and the low ten bits are
    // 0x200.
    if (cp > 0xFFFF) {  // two UTF-16 code units, neither a letter
      take_unit(0xD800 + ((cp - 0x10000) >> 10), false);
      take_unit(0xDC00 + ((cp - 0x10000) & 0x3FF), false);
    } else {
      take_unit(cp, is_ascii_letter_or_digit(cp));
    }
  });
  // The hash already covers the whole path, so long paths that share their first 200 characters
  // can still differ in name.
  if (name.size() <= kLongest) return name;
  name.resize(kLongest);
  name.push_back('-');
  // 64-bit, so that the absolute value of the least 32-bit value is whole.
  std::int64_t magnitude = static_cast<std::int32_t>(hash);
  if (magnitude < 0) magnitude = -magnitude;
  char digits[16];
  std::size_t n = 0;
  // Digits come out lowest first and are appended in reverse: 100 gives 's', then '2', for "2s".
  // The body runs once even for 0, which gives "0". The largest magnitude, 2^31, takes six digits.
  do {
    digits[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % 36];
    magnitude /= 36;
  } while (magnitude != 0);
  while (n > 0) name.push_back(digits[--n]);
  return name;
}

// Answers a view into path, valid only as long as its bytes are. "/a/b//" gives "/a/b", but "/"
// alone gives an empty view.
std::string_view without_trailing_separators(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_not_of(separators);
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

}  // namespace mvd::text
