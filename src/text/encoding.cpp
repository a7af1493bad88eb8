/*
 * Converts bytes to and from hexadecimal and Base64 text. Encoding in Base64 looks up two
 * characters at a time in a table built at compile time, with whole groups of three bytes going
 * through base64_encode_groups and the rest through base64_encode_tail. Both decoders check while
 * they convert and answer none at the first character that doesn't fit, dropping what was decoded
 * so far.
 */
#include "text/encoding.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace mvd::text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Maps a character to its six-bit value, and to -1 outside the alphabet. "=" is -1 too, which
// base64_decode relies on to refuse misplaced padding.
constexpr std::array<int, 256> make_base64_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = i;
  return t;
}
constexpr std::array<int, 256> kBase64Values = make_base64_table();

// The two characters of every twelve-bit value.
constexpr std::array<char, 8192> make_base64_pairs() {
  // Value v has its characters at 2v and 2v + 1, hence 2 * 4096 entries. For v = 77 they are "B"
  // (77 >> 6 = 1) and "N" (77 & 63 = 13).
  std::array<char, 8192> t{};
  for (int v = 0; v < 4096; ++v) {
    t[static_cast<std::size_t>(2 * v)] = kBase64[v >> 6];
    t[static_cast<std::size_t>(2 * v + 1)] = kBase64[v & 63];
  }
  return t;
}
constexpr std::array<char, 8192> kBase64Pairs = make_base64_pairs();

// Puts the first byte in memory into the highest bits, so that shifts take the bytes in text order
// on either kind of machine.
std::uint64_t to_big_endian(std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // Also keeps text[i + 1] below within the text.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

void base64_encode_groups(const std::uint8_t* in, std::size_t size, char* out) {
  // Twelve bits at a time, two characters per look-up; six bytes per step while a whole
  // eight-byte word can be loaded.
  while (size >= 8) {
    // Eight bytes are loaded but only the top six (48 bits) are used, so the shifts stop at 16 and
    // the last two bytes are read again in the next step. With fewer than eight bytes left the
    // load would run past the input.
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    v = to_big_endian(v);
    std::memcpy(out, &kBase64Pairs[2 * ((v >> 52) & 0xFFF)], 2);
    std::memcpy(out + 2, &kBase64Pairs[2 * ((v >> 40) & 0xFFF)], 2);
    std::memcpy(out + 4, &kBase64Pairs[2 * ((v >> 28) & 0xFFF)], 2);
    std::memcpy(out + 6, &kBase64Pairs[2 * ((v >> 16) & 0xFFF)], 2);
    in += 6;
    out += 8;
    size -= 6;
  }
  // Takes the last one or two groups: 9 bytes leave 3 here, 12 leave 6. "Man" is 0x4D616E, whose
  // halves 0x4D6 and 0x16E give "TW" and "Fu".
  for (; size >= 3; size -= 3) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kBase64Pairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kBase64Pairs[2 * (v & 0xFFF)], 2);
    in += 3;
    out += 4;
  }
}

std::size_t base64_encode_tail(const std::uint8_t* in, std::size_t size, char* out) {
  if (size == 0) return 0;
  // The missing bytes count as zero, so the spare bits come out zero, as base64_decode demands.
  // "M" gives "TQ==".
  const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (size == 2 ? std::uint32_t{in[1]} << 8 : 0);
  out[0] = kBase64[(v >> 18) & 63];
  out[1] = kBase64[(v >> 12) & 63];
  out[2] = size == 2 ? kBase64[(v >> 6) & 63] : '=';
  out[3] = '=';
  return 4;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(base64_size(bytes.size()), '\0');
  // For 4 bytes, whole is 3: one group fills the first four of the 8 characters, and the tail
  // starts at offset 4.
  const std::size_t whole = bytes.size() / 3 * 3;
  base64_encode_groups(bytes.data(), whole, out.data());
  base64_encode_tail(bytes.data() + whole, bytes.size() - whole, out.data() + whole / 3 * 4);
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised only in the final group; elsewhere pad stays 0 and "=" fails the
    // look-up.
    if (last) {
      if (text[i + 3] == '=') pad = 1;
      if (pad == 1 && text[i + 2] == '=') pad = 2;
    }
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = kBase64Values[static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)])];
      if (v[k] < 0) return std::nullopt;  // also "=" anywhere but the final padding
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // Two characters carry 12 bits for one byte, leaving 4 spare; three carry 18 for two bytes,
    // leaving 2. "TR==" is refused, since R is 17 and its low bits are not zero, so "M" has "TQ=="
    // as its one accepted text.
    if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;  // spare bits must be zero
    if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  }
  return out;
}

}  // namespace mvd::text
