#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvd::text {

// The UUID text of 16 random bytes, with the version (4) and variant bits set: hyphenated lower
// case, 36 characters.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

// Whether a text has exactly the form uuid_v4_text gives: 8-4-4-4-12 lower-case hexadecimal
// digits, the version digit 4 and the variant digit one of 8, 9, a, b.
bool is_uuid_v4_text(std::string_view text);

// A random version-4 UUID in hyphenated lower-case text (36 characters), such as
// "3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5c", from 16 bytes of the given secure random source (a
// platform::Random: anything with fill(bytes, size); the text layer sits below the platform's).
template <class Random>
std::string new_uuid_v4(Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes.data(), bytes.size());
  return uuid_v4_text(bytes);
}

}  // namespace mvd::text
