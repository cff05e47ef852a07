#include "internal/base/quote.h"

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"yes", R"("yes")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {" true\n", R"(" true\n")"},
      {std::string("\0\x7f\t", 3), R"("\x00\x7f\t")"},
      {"\xff", R"("\xff")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeUnprintableTest, EscapesWhatIsNotPrintableAndNothingElse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text, \"quoted\" and a \\ too", "plain text, \"quoted\" and a \\ too"},
      {"line one\nForged: line two", "line one\\nForged: line two"},
      {"back\rover", "back\\rover"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"tab\there", "tab\\there"},
      {"a\u2028b", "a\\u2028b"},    // a line separator
      {"\xc2\x85next", "\\u0085next"},  // NEL
      {"caf\xc3\xa9", "caf\xc3\xa9"},      // printable UTF-8 stays
      {"bad \xff byte", "bad \\xff byte"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeUnprintable(c.in), c.want) << Quote(c.in);
}

}  // namespace
}  // namespace verdaline::base
