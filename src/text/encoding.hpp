#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvd::text {

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Strict hexadecimal: an even number of 0-9, a-f, A-F and nothing else (no white space, no
// prefix). None when the text is not of that form. An empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Standard Base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Base64 in blocks, for a text made in pieces: whole groups of three bytes (`size` a multiple of
// 3) become size / 3 * 4 characters at `out`...
void base64_encode_groups(const std::uint8_t* in, std::size_t size, char* out);
// ...and the last one or two bytes become four characters with "=" padding. Answers how many
// characters were written at `out` (4, or 0 for no bytes); `size` is at most 2.
std::size_t base64_encode_tail(const std::uint8_t* in, std::size_t size, char* out);
// The length of the Base64 text of `size` bytes.
constexpr std::size_t base64_size(std::size_t size) { return (size + 2) / 3 * 4; }

// Strict standard Base64: length a multiple of 4, canonical "=" padding only at the end,
// zero in the spare bits of the last character, no white space, no other alphabet.
// None for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace mvd::text
