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

// Strict standard Base64: length a multiple of 4, canonical "=" padding only at the end,
// zero in the spare bits of the last character, no white space, no other alphabet.
// None for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace mvd::text
