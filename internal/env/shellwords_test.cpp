#include "internal/env/shellwords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::env {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWordsTest, SplitsAsAShellWithoutExpanding) {
  struct Case {
    const char* in;
    Words want;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"--a", {"--a"}},
      {"  --a \t --b\n--c  ", {"--a", "--b", "--c"}},
      {"--set a=1,b=2", {"--set", "a=1,b=2"}},
      // quotes join what they hold to the word around them
      {"--description 'first deploy'", {"--description", "first deploy"}},
      {"--description \"first deploy\"", {"--description", "first deploy"}},
      {"a'b c'd\"e f\"g", {"ab cde fg"}},
      {"'' \"\" x", {"", "", "x"}},
      {"a''", {"a"}},
      // single quotes keep everything, backslashes and double quotes included
      {"'a\\b \"c\" \\'", {"a\\b \"c\" \\"}},
      // inside double quotes a backslash escapes only $ ` \" \\ and newline
      {"\"\\$ \\` \\\" \\\\ \\a \\'\"", {"$ ` \" \\ \\a \\'"}},
      {"\"a\\\nb\"", {"ab"}},
      {"\"a\nb\"", {"a\nb"}},
      {"\"it's\"", {"it's"}},
      // outside quotes a backslash keeps the next character, and joins lines
      {"a\\ b", {"a b"}},
      {"\\'x\\\" \\\\", {"'x\"", "\\"}},
      {"a\\\nb c\\\n d", {"ab", "c", "d"}},
      {"\\\n", {}},
      {"\\a", {"a"}},
      // nothing is expanded, and no character is an operator
      {"$HOME ${A} $(id) `id` ~ * ?", {"$HOME", "${A}", "$(id)", "`id`", "~", "*", "?"}},
      {"\"$HOME\" '$(id)'", {"$HOME", "$(id)"}},
      {"a;b|c&d<e>f(g)", {"a;b|c&d<e>f(g)"}},
      {"# not a comment", {"#", "not", "a", "comment"}},
      // a carriage return is no blank, as in a shell
      {"a\r b", {"a\r", "b"}},
      {"--labels=a=1,b=2 --set-json='x={\"y\": [1, 2]}'", {"--labels=a=1,b=2", "--set-json=x={\"y\": [1, 2]}"}},
  };
  for (const auto& c : cases) {
    base::Result<Words> got = ShellWords(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ShellWordsTest, UnclosedQuotesAndATrailingBackslashFail) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"'", "unclosed single quote at byte 0"},
      {"--description 'x", "unclosed single quote at byte 14"},
      {"a \"b", "unclosed double quote at byte 2"},
      {"\"a\\\"", "unclosed double quote at byte 0"},
      {"\"a\\", "unclosed double quote at byte 0"},
      {"'a\"b' \"c'd", "unclosed double quote at byte 6"},
      {"ab\\", "nothing after the backslash at byte 2"},
  };
  for (const auto& c : cases) {
    base::Result<Words> got = ShellWords(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.status().message(), c.message) << c.in;
  }
}

}  // namespace
}  // namespace verdaline::env
