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

}  // namespace
}  // namespace verdaline::base
