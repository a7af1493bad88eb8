#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mvd::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"plain", "plain", true},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {R, R, true},  // a genuine replacement character is valid
      {"", "", true},
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d", false},
      {"\xC0\xAF", R + R, false},                 // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R, false},         // overlong three-byte form
      {"\xED\xA0\x80", R + R + R, false},         // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, false}, // above U+10FFFF
      {"x\xE2\x82", "x" + R, false},              // truncated at the end: one replacement
      {"\xF0\x9F\x98", R, false},
      {"\xFF\xFE", R + R, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(Trim, UsesTheWhiteSpaceProperty) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"  name\t\n", "name"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},                 // no-break space, ideographic space
      {"\xE2\x80\xA8\xC2\x85 a b \xE2\x80\x83", "a b"},     // line separator, NEL, em space
      {"\xE2\x80\x8Bname", "\xE2\x80\x8Bname"},             // zero-width space is not white space
      {"\xEF\xBB\xBFname", "\xEF\xBB\xBFname"},             // nor is the byte-order mark
      {" \xC2\xA0 ", ""},
      {"", ""},
      {"inner  space", "inner  space"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank("\xC2\xA0\t"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(trim_start(" \xC2\xA0x "), "x ");
  EXPECT_EQ(trim_end(" x\xC2\xA0 "), " x");
}

TEST(LowerKey, FullDefaultMappingInTheRootLocale) {
  EXPECT_EQ(lower_key("\xC3\x89mile"), "\xC3\xA9mile");  // Émile
  EXPECT_EQ(lower_key("Zo\xC3\xAB"), "zo\xC3\xAB");
  EXPECT_EQ(lower_key("\xC4\xB0"), "i\xCC\x87");          // İ: full mapping, two code points
  EXPECT_EQ(lower_key("I"), "i");                         // no Turkish dotless i in the root locale
  EXPECT_EQ(lower_key("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ → σας
  EXPECT_EQ(lower_key("\xE1\xBA\x9E"), "\xC3\x9F");       // ẞ → ß
}

TEST(CompareLower, OrdersByLowerCaseUtf8Bytes) {
  std::vector<std::string> names = {"Zo\xC3\xAB", "\xC3\x89mile", "eve", "Eve2", "adam", "Adam", "b"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return less_lower(a, b); });
  const std::vector<std::string> want = {"adam", "Adam", "b", "eve", "Eve2", "Zo\xC3\xAB", "\xC3\x89mile"};
  EXPECT_EQ(names, want);

  EXPECT_LT(compare_lower("ab", "ABC"), 0);  // a text before every longer text it begins with
  EXPECT_GT(compare_lower("abc", "AB"), 0);
  EXPECT_EQ(compare_lower("\xC3\x89MILE", "\xC3\xA9mile"), 0);
  EXPECT_TRUE(equal_lower("Project", "PROJECT"));
  EXPECT_FALSE(equal_lower("stra\xC3\x9F" "e", "strasse"));  // lower-casing, not case folding
}

TEST(AsciiFolding, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Work \xC3\x89QUIPE"), "work \xC3\x89quipe");
  EXPECT_TRUE(ascii_equal_ignore_case("Work", "wORK"));
  EXPECT_FALSE(ascii_equal_ignore_case("\xC3\x89quipe", "\xC3\xA9quipe"));
  EXPECT_FALSE(ascii_equal_ignore_case("Work", "Work "));
}

TEST(HexColor, HashAndThreeOrSixHexDigitsAfterTrimming) {
  for (const char* yes : {"#fff", "#3B82F6", " #abc ", "\xC2\xA0#000000\t", "#aBc"}) EXPECT_TRUE(is_hex_color(yes)) << yes;
  for (const char* no : {"fff", "#ff", "#ffff", "#fffff", "#fffffff", "#ggg", "# fff", "#", "", "##ff", "#\xEF\xBC\x91\x32\x33"})
    EXPECT_FALSE(is_hex_color(no)) << no;
}

TEST(TranscriptFolderName, TheAssistantsNames) {
  const std::string a190(190, 'a');
  std::string e191;
  for (int i = 0; i < 191; ++i) e191 += "\xC3\xA9";
  // A path whose hash is the least 32-bit value: its absolute value still has to come out whole.
  std::string least = "/home/dev/" + a190 + "\xEC\x80\xA6";  // U+C026 last
  least[10 + 13] = 'f', least[10 + 18] = 'r', least[10 + 66] = 'j';
  struct Case {
    std::string in, separators, out;
  };
  const std::vector<Case> cases = {
      {"/home/dev/my_app", "/", "-home-dev-my-app"},
      {"/home/dev/Entw\xC3\xBCrfe/app", "/", "-home-dev-Entw-rfe-app"},
      {"/home/dev/\xE9\xA1\xB9\xE7\x9B\xAE", "/", "-home-dev---"},
      {"/home/dev/\xF0\x9D\x92\x9Cpp", "/", "-home-dev---pp"},  // U+1D49C: two code units
      {"/home/dev/app\xD9\xA3", "/", "-home-dev-app-"},         // U+0663
      {"/home/dev/Shop.API 2/", "/", "-home-dev-Shop-API-2"},
      {"/srv/work/app", "/", "-srv-work-app"},  // what /home/dev/link resolves to
      {"/home/dev/" + a190, "/", "-home-dev-" + a190},
      {"/home/dev/" + a190 + "a", "/", "-home-dev-" + a190 + "-barnga"},
      {"/home/dev/" + e191, "/", "-home-dev-" + std::string(190, '-') + "-lgasqa"},
      {least, "/", "-home-dev-" + least.substr(10, 190) + "-zik0zk"},
      {"/a\xFF", "/", "-a-"},  // ill-formed UTF-8 reads as one U+FFFD
      {"C:\\Users\\dev\\my_app", "\\/", "C--Users-dev-my-app"},
      {"D:\\work\\Shop.API 2\\", "\\/", "D--work-Shop-API-2"},
      {"D:\\work\\Shop.API 2\\/", "\\/", "D--work-Shop-API-2"},
      {"D:\\Entw\xC3\xBCrfe\\app", "\\/", "D--Entw-rfe-app"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_folder_name(without_trailing_separators(c.in, c.separators)), c.out) << c.in;
  }
}

}  // namespace
}  // namespace mvd::text
