/*
 * Checks the generator new_uuid_v4 and the checker is_uuid_v4_text. Constant bytes pin down the
 * bits the generator sets itself, and the system's random source shows the general form. A table
 * of accepted and refused texts then bounds the checker, which must also accept a freshly made id.
 */
#include "text/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "platform/services.hpp"

namespace mvd::text {
namespace {

// Fills the whole buffer with one value, so the exact id can be predicted.
class FixedRandom : public platform::Random {
 public:
  explicit FixedRandom(std::uint8_t v) : v_(v) {}
  void fill(std::uint8_t* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) out[i] = v_;
  }

 private:
  std::uint8_t v_;
};

TEST(Uuid, HyphenatedLowerCaseVersion4) {
  FixedRandom ones(0xFF), zeros(0x00);
  // Version and variant override the random bits: the third group starts with 4, and the fourth
  // group's first digit keeps only its low two bits, so all ones give b (1011) and all zeros give
  // 8 (1000).
  EXPECT_EQ(new_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(new_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");

  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_uuid_v4(platform::system_random());
  const std::string b = new_uuid_v4(platform::system_random());
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

// Only the form new_uuid_v4 gives is taken for one.
TEST(Uuid, TextsOfTheFormTheProgramGives) {
  struct Row {
    const char* text;
    bool taken;
  };
  // The rows with a misplaced hyphen, blank, line break or tab still have 36 characters, so a
  // length check alone would not refuse them.
  const std::vector<Row> rows = {
      {"3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5c", true},
      {"00000000-0000-4000-8000-000000000000", true},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", true},
      {"3f2b8c1e-9a4d-4e7f-92c5-0d1e2f3a4b5c", true},
      {"3F2B8C1E-9A4D-4E7F-B2C5-0D1E2F3A4B5C", false},   // upper case
      {"3f2b8c1e-9a4d-3e7f-b2c5-0d1e2f3a4b5c", false},   // another version
      {"3f2b8c1e-9a4d-4e7f-c2c5-0d1e2f3a4b5c", false},   // another variant
      {"3f2b8c1e9a4d-4e7f-b2c5-0d1e2f3a4b5c-", false},   // a hyphen out of place
      {"3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5", false},    // too short
      {"3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5c0", false},  // too long
      {" 3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5", false},   // a leading blank
      {"3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5\n", false},  // a line break
      {"\t3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5", false},  // a tab
      {"3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4bzc", false},   // no hexadecimal digit
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_uuid_v4_text(row.text), row.taken) << row.text;
  EXPECT_TRUE(is_uuid_v4_text(new_uuid_v4(platform::system_random())));
}

}  // namespace
}  // namespace mvd::text
