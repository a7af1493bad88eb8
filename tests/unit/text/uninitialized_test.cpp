// Growing a string without filling it: the size is exactly the one asked for and the text already
// in it stays, whether the string grows inside its memory, by less than double (where the library
// rounds the memory up) or by more.
#include <gtest/gtest.h>

#include <string>

#include "text/uninitialized.hpp"

namespace mvd::text {
namespace {

TEST(ResizeUninitialized, SizeIsTheOneAskedForAndTheTextBeforeItStays) {
  struct Case {
    std::size_t held;      // text in the string before
    std::size_t capacity;  // memory reserved before
    std::size_t size;      // the size asked for
  };
  const Case cases[] = {
      {0, 0, 0},        {0, 0, 10},          {5, 15, 15},          {5, 15, 16},
      {5, 15, 29},      {5, 15, 31},         {1000, 1000, 1001},   {1000, 1000, 1999},
      {1000, 4000, 3000}, {3000, 4000, 100}, {70000, 70000, 100000}, {10, 100000, 200001},
  };
  for (const Case& c : cases) {
    std::string s;
    s.reserve(c.capacity);
    for (std::size_t i = 0; i < c.held; ++i) s += static_cast<char>('a' + i % 26);
    const std::string before = s;
    resize_uninitialized(s, c.size);
    ASSERT_EQ(s.size(), c.size) << c.held << " " << c.capacity;
    EXPECT_GE(s.capacity(), c.size);
    EXPECT_EQ(s.substr(0, std::min(c.held, c.size)), before.substr(0, std::min(c.held, c.size)));
    EXPECT_EQ(s.c_str()[c.size], '\0');
  }
}

}  // namespace
}  // namespace mvd::text
