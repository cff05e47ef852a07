/*
 * Checks the literal and number readers against tables of source text and expected result.
 * Accepted and rejected input have separate tests, and failures are compared by message, since
 * callers see the wording. Most literals are C++ raw strings, so their backslashes reach the
 * reader untouched; the ordinary strings put real bytes, such as a line break or invalid UTF-8,
 * into the literal.
 */
#include "internal/template/gofmt/strconv.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::tmpl::gofmt {
namespace {

using namespace std::string_literals;
using ::testing::StartsWith;

// The row with \000 expects a string with the s suffix, because a plain C string would end at the
// NUL and lose it. There \x41 and \101 both give A, as octal 101 is 65.
TEST(UnquoteStringTest, DecodesGoEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("")", ""},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("\x41\x7a\101\000")", "AzA\0"s},
      {R"("\xff\xfe")", "\xff\xfe"},  // \x writes a byte, not a code point.
      {R"("\u00e9\U0001F600")", "\u00e9\U0001F600"},
      {R"("\377")", "\xff"},
      {"\"a\xffz\"", "a\uFFFDz"},  // Invalid UTF-8 becomes U+FFFD, as in Go.
      {"\"\xe2\x82\xac\"", "\u20ac"},
      {"`a\\n\r\nb`", "a\\n\nb"},  // Raw: no escapes, carriage returns dropped.
      {"`\xff`", "\xff"},
  };
  for (const auto& [literal, want] : cases) {
    base::Result<std::string> got = UnquoteString(literal);
    // Stops the test before a failed result is dereferenced on the next line.
    ASSERT_TRUE(got.ok()) << literal << ": " << got.status().message();
    EXPECT_EQ(*got, want) << literal;
  }
}

// Covers too few digits, a digit that is not hex, a surrogate, a value past 0x10FFFF, octal 400
// (256), the wrong quote, a lone backslash and a real line break. Only the start of the message is
// compared, as the escape's letter may follow it.
TEST(UnquoteStringTest, RejectsBadEscapes) {
  for (std::string literal :
       {R"("\q")", R"("\x4")", R"("\xg0")", R"("\u12")", R"("\ud800")", R"("\U00110000")",
        R"("\400")", R"("\08")", R"("\'")", R"("\")", "\"a\nb\""}) {
    EXPECT_THAT(UnquoteString(literal).status().message(), StartsWith("invalid syntax")) << literal;
  }
}

TEST(UnquoteCharTest, ReadsOneCharacter) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"'a'", 'a'},        {R"('\n')", '\n'},     {R"('\'')", '\''},  {"'\"'", '"'},
      {R"('\x41')", 0x41}, {R"('\u00e9')", 0xe9}, {"'\u00e9'", 0xe9}, {"'\xff'", 0xFFFD},
  };
  for (const auto& [literal, want] : cases) {
    base::Result<int64_t> got = UnquoteChar(literal);
    ASSERT_TRUE(got.ok()) << literal << ": " << got.status().message();
    EXPECT_EQ(*got, want) << literal;
  }
  // After a is read, b' remains instead of just the closing quote.
  EXPECT_EQ(UnquoteChar("'ab'").status().message(), "malformed character constant: 'ab'");
  EXPECT_FALSE(UnquoteChar("''").ok());
  EXPECT_FALSE(UnquoteChar(R"('\"')").ok());
}

// The last rows sit on the int64 limits: 2^63 is accepted only with a minus sign.
TEST(ParseNumberTest, ReadsGoIntegers) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"42", 42},
      {"017", 15},
      {"0o17", 15},
      {"0O17", 15},
      {"0_17", 15},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x_1F", 31},
      {"0b101", 5},
      {"1_000_000", 1000000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const auto& [text, want] : cases) {
    base::Result<int64_t> got = ParseNumber(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.status().message();
    EXPECT_EQ(*got, want) << text;
  }
}

// 0x8000000000000000 fits 64 unsigned bits and counts as overflow, while 0x10000000000000000 is
// 2^64, not decimal, and counts as bad syntax. 08 is not valid octal but is all decimal digits, so
// it too is reported as overflow.
TEST(ParseNumberTest, NamesWhatItCannotRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"9223372036854775808", "integer overflow: \"9223372036854775808\""},
      {"-9223372036854775809", "integer overflow: \"-9223372036854775809\""},
      {"0x8000000000000000", "integer overflow: \"0x8000000000000000\""},
      {"0777777777777777777777777", "integer overflow: \"0777777777777777777777777\""},
      {"0x10000000000000000", "illegal number syntax: \"0x10000000000000000\""},
      {"0b11111111111111111111111111111111111111111111111111111111111111111",
       "illegal number syntax: "
       "\"0b11111111111111111111111111111111111111111111111111111111111111111\""},
      {"08", "integer overflow: \"08\""},
      {"1__0", "illegal number syntax: \"1__0\""},
      {"1_", "illegal number syntax: \"1_\""},
      {"0x", "illegal number syntax: \"0x\""},
      {"-", "illegal number syntax: \"-\""},
      {".", "illegal number syntax: \".\""},
      {"1e", "illegal number syntax: \"1e\""},
      {"1.5", "floating-point number \"1.5\" not supported"},
      {".5", "floating-point number \".5\" not supported"},
      {"1e3", "floating-point number \"1e3\" not supported"},
      {"0x1p4", "floating-point number \"0x1p4\" not supported"},
      {"2i", "complex number \"2i\" not supported"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(ParseNumber(text).status().message(), want) << text;
}

}  // namespace
}  // namespace verdaline::tmpl::gofmt
