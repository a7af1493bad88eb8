/*
 * Checks the hex and Base64 functions against fixed texts, and that decoding fails on input which
 * is not exactly in the expected form. Decoders answer an optional, so a failure differs from an
 * empty result.
 */
#include "text/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvd::text {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, EncodesLowerCaseAndDecodesStrictly) {
  // The explicit length keeps the leading zero byte, at which a C string would end.
  EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(hex_encode(std::string_view()), "");
  EXPECT_EQ(hex_decode("000FabFF"), bytes(std::string_view("\x00\x0f\xab\xff", 4)));
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  for (const char* bad : {"0", "abc", "0g", " 00", "00 ", "0x00", "+0", "\xC3\xA9"}) EXPECT_FALSE(hex_decode(bad)) << bad;
}

TEST(Base64, RoundTripsEveryLength) {
  const std::string all = "\x00\x01\xfe\xff sample bytes";
  for (std::size_t n = 0; n <= all.size(); ++n) {
    const std::string_view part(all.data(), n);
    const auto back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes(part));
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  // Two bytes are 16 bits: three characters with two spare zero bits, then one "=". One byte needs
  // two characters, leaves four spare bits and takes two "=".
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff")), "+/8=");
}

TEST(Base64, RejectsEverythingButTheCanonicalForm) {
  // Each byte sequence has one accepted text: "Zh==" differs from "Zg==" only in spare bits, so it
  // is refused rather than read as "f".
  for (const char* bad : {
           "Zg",        // padding missing
           "Zg=",       // padding short
           "Zh==",      // spare bits set
           "Zm9=",      // spare bits set
           "Zg==Zg==",  // padding inside
           "Z===",      // too much padding
           "====",
           "Zm9v\n",    // white space
           " Zm9v",
           "Zm 9v",
           "Zm9v-_8=",  // URL-safe alphabet
           "Zm9vYmFy=",
           "Zm.v",
       })
    EXPECT_FALSE(base64_decode(bad)) << bad;
  // Empty text is valid and gives no bytes, not a failure.
  EXPECT_EQ(base64_decode(""), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace mvd::text
