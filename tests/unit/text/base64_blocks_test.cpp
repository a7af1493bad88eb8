// Base64 in blocks: the group and tail encoders agree with a plain bit-by-bit encoding at every
// length around the eight-byte steps, and write nothing past their text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/encoding.hpp"

namespace mvd::text {
namespace {

// Six bits at a time, the slow way.
std::string reference(const std::vector<std::uint8_t>& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t bits = 0;
  std::uint32_t acc = 0;
  for (std::uint8_t b : in) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::vector<std::uint8_t> sample(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 167 + 13);
  return out;
}

TEST(Base64Blocks, GroupsAndTailAtEveryLength) {
  for (std::size_t size = 0; size <= 70; ++size) {
    const auto in = sample(size);
    const std::size_t whole = size / 3 * 3;
    std::string out(base64_size(size), '?');
    base64_encode_groups(in.data(), whole, out.data());
    const std::size_t tail = base64_encode_tail(in.data() + whole, size - whole, out.data() + whole / 3 * 4);
    EXPECT_EQ(tail, size == whole ? 0u : 4u);
    EXPECT_EQ(out, reference(in)) << size;
    EXPECT_EQ(base64_encode(in), out);
    EXPECT_EQ(base64_decode(out), in);
  }
}

TEST(Base64Blocks, GroupsWriteNothingPastTheirText) {
  const auto in = sample(30);
  std::string out(40 + 8, '#');
  base64_encode_groups(in.data(), 30, out.data());
  EXPECT_EQ(out.substr(40), std::string(8, '#'));
}

}  // namespace
}  // namespace mvd::text
