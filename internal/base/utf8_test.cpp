/*
 * Pins the UTF-8 conversions and the code point classes with small tables and single values on
 * both sides of the limits: sequences of one to four bytes beside rejected ones, and printable
 * runes beside unprintable ones.
 */
#include "internal/base/utf8.h"

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

// The trailing x in the two-byte case shows that decoding stops after one sequence; rejected
// non-empty inputs report length 1.
TEST(DecodeRuneTest, RejectsOverlongAndSurrogates) {
  struct Case {
    std::string_view in;
    int rune;
    size_t len;
  } cases[] = {
      {"", -1, 0},
      {"a", 'a', 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe3\x80\x80", 0x3000, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\x80", -1, 1},          // Overlong.
      {"\xed\xa0\x80", -1, 1},      // A surrogate.
      {"\xf4\x90\x80\x80", -1, 1},  // Above U+10FFFF.
      {"\xe3\x80", -1, 1},          // Cut short.
      {"\xff", -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeRune(c.in), (std::pair<int, size_t>{c.rune, c.len})) << c.in;
  }
}

TEST(EncodeRuneTest, EncodesUtf8AndReplacesInvalidCodePoints) {
  EXPECT_EQ(EncodeRune('a'), "a");
  EXPECT_EQ(EncodeRune(0xe9), "\u00e9");
  EXPECT_EQ(EncodeRune(0x20AC), "\u20ac");
  EXPECT_EQ(EncodeRune(0x1F600), "\U0001F600");
  // A surrogate, the value just past kMaxRune and a negative one all fall back to kRuneError.
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");
  EXPECT_EQ(EncodeRune(0x110000), "\uFFFD");
  EXPECT_EQ(EncodeRune(-1), "\uFFFD");
}

TEST(RuneClassTest, SpaceAndPrintable) {
  EXPECT_TRUE(IsUnicodeSpace(0x3000));
  EXPECT_FALSE(IsUnicodeSpace('x'));
  // 0xFFFD counts as printable although it stands in for invalid input; 0xA0 does not, being a
  // space other than the blank.
  struct Case {
    int rune;
    bool print;
  } cases[] = {
      {'A', true},     {' ', true},     {'"', true},     {'\\', true},    {0xE9, true},
      {0x20AC, true},  {0x1F600, true}, {0xFFFD, true},  {0, false},      {'\n', false},
      {0x7F, false},   {0x85, false},   {0xA0, false},   {0x200B, false}, {0xFEFF, false},
      {0xE000, false}, {0xFFFE, false}, {0xD800, false}, {kMaxRune + 1, false}, {-1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrint(c.rune), c.print) << c.rune;
}

TEST(RuneNameTest, ShowsThePrintableForm) {
  EXPECT_EQ(RuneName('A'), "U+0041 'A'");
  EXPECT_EQ(RuneName(0x20AC), "U+20AC '\u20ac'");
  // Zero is padded to four digits, and as it does not print, no quoted character follows.
  EXPECT_EQ(RuneName(0), "U+0000");
  EXPECT_EQ(RuneName(0x200B), "U+200B");
}

}  // namespace
}  // namespace verdaline::base
