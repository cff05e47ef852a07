#include "internal/base/redact.h"

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

TEST(RedactTest, ReplacesEveryOccurrenceOnce) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      {"pw=hunter2,again=hunter2", {"hunter2"}, "pw=(redacted),again=(redacted)"},
      {"a=abcdef", {"abc", "abcdef"}, "a=(redacted)"},
      {"a=abcdef", {"cde", "ab"}, "a=(redacted)f"},
      {"nothing here", {"", "zzz"}, "nothing here"},
      {"xx-x", {"x"}, "(redacted)-(redacted)"},
      {"secret", {"secret", "red"}, "(redacted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.text, c.secrets), c.want) << c.text;
}

}  // namespace
}  // namespace verdaline::base
