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
  // At 8 bytes over the limit and without a line break, the whole text passes on in this one
  // Write, with no Flush needed.
  ASSERT_TRUE(r.Write("hunter2 " + longLine).ok());
  EXPECT_EQ(out.str(), "(redacted) " + longLine);
}

}  // namespace
}  // namespace verdaline::base
