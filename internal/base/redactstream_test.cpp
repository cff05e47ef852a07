// Redacting a child's output that arrives in pieces of any size.
#include "internal/base/redactstream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

TEST(RedactingOutputTest, ASecretSplitBetweenWritesIsRedactedAndLinesPassOnWhole) {
  Secrets secrets;
  secrets.Add("hunter2");
  StringOutput out;
  RedactingOutput r(&out, secrets);
  ASSERT_TRUE(r.Write("password: hun").ok());
  EXPECT_EQ(out.str(), "") << "no part of a line before its end";
  // The break completes the first line, so "hun" and "ter2" are matched as one text, while "next:
  // hu" stays pending.
  ASSERT_TRUE(r.Write("ter2\nnext: hu").ok());
  EXPECT_EQ(out.str(), "password: (redacted)\n");
  ASSERT_TRUE(r.Write("nter2").ok());
  ASSERT_TRUE(r.Flush().ok());
  EXPECT_EQ(out.str(), "password: (redacted)\nnext: (redacted)");
  // With nothing pending, a second Flush writes nothing.
  ASSERT_TRUE(r.Flush().ok());
  EXPECT_EQ(out.str(), "password: (redacted)\nnext: (redacted)");
}

TEST(RedactingOutputTest, ALineWithoutEndIsPassedOnOnceItIsLong) {
  Secrets secrets;
  secrets.Add("hunter2");
  StringOutput out;
  RedactingOutput r(&out, secrets);
  const std::string longLine(RedactingOutput::kMaxLine, 'x');
  ASSERT_TRUE(r.Write("hunter2 " + longLine).ok());
  EXPECT_EQ(out.str(), "(redacted) " + longLine.substr(6)) << "all but what a secret could still begin in";
  ASSERT_TRUE(r.Flush().ok());
  EXPECT_EQ(out.str(), "(redacted) " + longLine);
}

/// `text` without its "(redacted)" markers.
std::string unmarked(std::string text) {
  for (size_t at; (at = text.find("(redacted)")) != std::string::npos;) text.erase(at, 10);
  return text;
}

// A line too long to wait for is passed on in pieces; a secret in it is
// hidden wherever the pieces are cut, however the writes fall.
TEST(RedactingOutputTest, ASecretAtTheCutOfALongLineIsHiddenOnBothSides) {
  const std::string secret = "hunter2-0123456789";
  Secrets secrets;
  secrets.Add("xy");
  secrets.Add(secret);
  for (size_t before : {RedactingOutput::kMaxLine - 6, RedactingOutput::kMaxLine - 17, RedactingOutput::kMaxLine - 1,
                        RedactingOutput::kMaxLine, RedactingOutput::kMaxLine + 3, 2 * RedactingOutput::kMaxLine - 9}) {
    for (size_t split : {size_t{0}, size_t{1}, size_t{9}, secret.size()}) {
      StringOutput out;
      RedactingOutput r(&out, secrets);
      const std::string pad(before, '.');
      ASSERT_TRUE(r.Write(pad + secret.substr(0, split)).ok());
      ASSERT_TRUE(r.Write(secret.substr(split)).ok());
      ASSERT_TRUE(r.Write(" and on").ok());
      ASSERT_TRUE(r.Flush().ok());
      const std::string shown = out.str();
      EXPECT_EQ(unmarked(shown), pad + " and on") << before << " " << split;
      EXPECT_THAT(shown, ::testing::HasSubstr(".(redacted)")) << before << " " << split;
    }
  }
}

// A stretch of secrets longer than a piece is hidden across every cut.
TEST(RedactingOutputTest, AStretchOfSecretsLongerThanAPieceIsHiddenWhole) {
  Secrets secrets;
  secrets.Add("abcdefgh");
  StringOutput out;
  RedactingOutput r(&out, secrets);
  std::string stretch;
  for (size_t i = 0; i < RedactingOutput::kMaxLine / 4; ++i) stretch += "abcdefgh";
  ASSERT_TRUE(r.Write("start " + stretch + "abc").ok());
  ASSERT_TRUE(r.Write("defgh" + stretch).ok());
  ASSERT_TRUE(r.Write(" end\n").ok());
  EXPECT_EQ(unmarked(out.str()), "start  end\n");
}

}  // namespace
}  // namespace verdaline::base
