/*
 * Checks the text that a second start hands to the running instance: encoding joins the working
 * folder and the arguments with bars and ends them with a NUL, and decoding splits them again.
 * Tables pin each direction by itself, including bytes that are not UTF-8, and a round trip then
 * joins the two. The last test pins the names derived from the identifier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"

namespace mvd::platform {
namespace {

using Args = std::vector<std::string>;
const std::string kFffd = "\xEF\xBF\xBD";

// A literal converted to std::string loses its terminator, so the NUL that belongs to the text is
// appended here.
std::string with_nul(std::string text) { return text + '\0'; }

TEST(Handover, TextIsTheFolderAndTheArgumentsJoinedWithItsNul) {
  struct Case {
    std::string folder;
    Args arguments;
    std::string text;
  };
  const Case cases[] = {
      {"/home/u", {"/usr/bin/morvathdeck"}, with_nul("/home/u|/usr/bin/morvathdeck")},
      {"/home/u", {"morvathdeck", "--open"}, with_nul("/home/u|morvathdeck|--open")},
      {"/home/u", {}, with_nul("/home/u")},
      {"", {"morvathdeck"}, with_nul("|morvathdeck")},
      {"/w", {"p", "a|b", ""}, with_nul("/w|p|a|b|")},
      // A working folder that is not UTF-8 goes empty; an argument keeps what it can.
      {"/home/caf\xE9", {"p", "caf\xE9"}, std::string("|p|caf") + kFffd + with_nul("")},
      {"/home/jörg/Projekte/日本", {"p"}, with_nul("/home/jörg/Projekte/日本|p")},
      // The NUL that ends the text is the only one.
      {"/w", {std::string("a\0b", 3)}, std::string("/w|a") + kFffd + with_nul("b")},
      {std::string("/w\0x", 4), {"p"}, with_nul("|p")},
  };
  for (const Case& c : cases) {
    std::string text = encode_handover(c.folder, c.arguments);
    EXPECT_EQ(text, c.text) << c.folder;
    // A second NUL would cut the text short, since decoding stops at the first one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\0'), 1) << c.folder;
    EXPECT_EQ(text.back(), '\0');
  }
}

TEST(Handover, ReadingSplitsAtEveryBarUpToTheFirstNul) {
  struct Case {
    std::string text;
    Handover handover;
  };
  // The explicit lengths count bytes including the final NUL: "/w|p|a|b" is 8, so 9 is passed.
  // Without a length the string would end before the NUL.
  const Case cases[] = {
      {std::string("/home/u|/usr/bin/morvathdeck|--open\0", 36), {"/home/u", {"/usr/bin/morvathdeck", "--open"}}},
      // an argument that held "|" arrives split
      {std::string("/w|p|a|b\0", 9), {"/w", {"p", "a", "b"}}},
      {std::string("/home/jörg/日本|p\0", 21), {"/home/jörg/日本", {"p"}}},
      {std::string("/w|p\0|ignored", 13), {"/w", {"p"}}},
      {"/w|p", {"/w", {"p"}}},  // no NUL: all of it
      {std::string("/w|caf\xE9|\xC0\xAF\0", 11), {"/w", {"caf" + kFffd, kFffd + kFffd}}},
      {std::string("\0", 1), {"", {}}},
      {"", {"", {}}},
      {"|", {"", {""}}},
      {"folder", {"folder", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_handover(c.text), c.handover) << c.text;
  }
}

TEST(Handover, WhatIsSentIsWhatArrives) {
  // No argument here holds a bar, as it would come back split; the empty last one survives as a
  // trailing bar.
  const Handover sent{"/home/ü/Ordner mit Leerzeichen", {"/opt/morvathdeck/morvathdeck", "--x", "ünïcode", ""}};
  EXPECT_EQ(decode_handover(encode_handover(sent.working_folder, sent.arguments)), sent);
}

TEST(Handover, WindowsNamesComeFromTheIdentifier) {
  EXPECT_EQ(guard_names("com.tollwain.morvathdeck"),
            (GuardNames{"com.tollwain.morvathdeck-sim", "com.tollwain.morvathdeck-sic", "com.tollwain.morvathdeck-siw"}));
  EXPECT_EQ(kHandoverMark, 1542u);
}

}  // namespace
}  // namespace mvd::platform
