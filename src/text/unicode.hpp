#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mvd::text {

// UTF-8 checks and decoding ------------------------------------------------------------------

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal subpart (the usual practice: "\xE2\x82" is one U+FFFD, "\xC0\xAF" two).
// Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Calls f(char32_t) for each code point of the text; ill-formed sequences arrive as U+FFFD
// exactly as utf8_lossy would produce them.
template <class F>
void for_each_code_point(std::string_view bytes, F&& f);

// Appends the UTF-8 form of a code point (a surrogate or a value above U+10FFFF becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Trimming ----------------------------------------------------------------------------------

// The text without the characters of the Unicode White_Space property at both ends
// (U+00A0, U+2003, U+3000 ... included; a zero-width space U+200B is not white space).
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
// True when the text is empty after trimming.
bool is_blank(std::string_view s);
// True when the code point has the White_Space property.
bool is_white_space(char32_t cp);

// Case-insensitive ordering -------------------------------------------------------------------

// The Unicode default full lower-case mapping of the text (root locale; "İ" becomes "i̇",
// a final sigma becomes "ς"). Ill-formed input is decoded lossily first.
std::string lower_key(std::string_view s);
// Orders two texts by their lower_key as UTF-8 byte strings; a text comes before every longer
// text that begins with it. Negative, zero or positive.
int compare_lower(std::string_view a, std::string_view b);
// compare_lower(a, b) < 0, for std::stable_sort.
bool less_lower(std::string_view a, std::string_view b);
// compare_lower(a, b) == 0.
bool equal_lower(std::string_view a, std::string_view b);

// ASCII case folding (profile names): only A-Z change; every other byte stays.
std::string ascii_lower(std::string_view s);
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

// Small tests -------------------------------------------------------------------------------

// After trimming: "#" followed by exactly 3 or exactly 6 characters of 0-9, a-f, A-F.
bool is_hex_color(std::string_view s);

// Alphanumeric in the Unicode sense: the Alphabetic property, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t cp);

// The assistant's transcript-folder name of the path it runs in, as it makes it: every UTF-16
// code unit of the path that is not an ASCII letter or digit becomes "-" ("/home/zoë/my app"
// gives "-home-zo--my-app", a letter beyond U+FFFF two "-"); a name of more than 200 characters
// keeps its first 200, then "-" and the base-36 absolute value of the path's 32-bit string hash
// (h = h * 31 + unit over its UTF-16 code units). Ill-formed UTF-8 is read as U+FFFD.
std::string transcript_folder_name(std::string_view path);

// The path text without the separators at its end (any byte of `separators`: "/" here, "\\/" on
// Windows): how the assistant names a folder typed with a trailing separator.
std::string_view without_trailing_separators(std::string_view path, std::string_view separators);

// --------------------------------------------------------------------------------------------

namespace detail {
// Decodes one code point at bytes[i], advancing i past it (or past the maximal ill-formed
// subpart, answering U+FFFD).
char32_t decode_one(std::string_view bytes, std::size_t& i);
}  // namespace detail

template <class F>
void for_each_code_point(std::string_view bytes, F&& f) {
  std::size_t i = 0;
  while (i < bytes.size()) f(detail::decode_one(bytes, i));
}

}  // namespace mvd::text
