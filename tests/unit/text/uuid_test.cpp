#include "text/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "platform/services.hpp"

namespace mvd::text {
namespace {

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
  EXPECT_EQ(new_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(new_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");

  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_uuid_v4(platform::system_random());
  const std::string b = new_uuid_v4(platform::system_random());
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace mvd::text
