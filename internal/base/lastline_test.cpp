// The last line of a child's output, kept while every byte passes on.
#include "internal/base/lastline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace verdaline::base {
namespace {

TEST(LastLineOutputTest, KeepsTheLastLineWhateverTheWritesCutAndPrefersTheErrorLine) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"one\ntwo\n"}, "two"},
      {{"Error: lost", " the connection\n"}, "Error: lost the connection"},
      {{"one\n", "\n", "  \t\n"}, "one"},
      {{"first\r\n"}, "first"},
      {{"done\nunfinished"}, "unfinished"},
      {{"done\n", "   "}, "done"},
      {{"Error: the real one\n", "helm.go:86: [debug] stack\n", "main.main()\n"}, "Error: the real one"},
      {{"Error: first\n", "Error: second\nafter\n"}, "Error: second"},
      {{"Error: finished\n", "Error: unfin"}, "Error: unfin"},
      {{"warning\nError: x\nnot an error\n"}, "Error: x"},
  };
  for (const Case& c : cases) {
    StringOutput next;
    LastLineOutput tee(&next, "Error: ");
    std::string all;
    for (const std::string& w : c.writes) {
      EXPECT_TRUE(tee.Write(w).ok());
      all += w;
    }
    EXPECT_EQ(tee.Line(), c.want) << ::testing::PrintToString(c.writes);
    EXPECT_EQ(next.str(), all) << "every byte passes on unchanged";
  }
}

TEST(LastLineOutputTest, KeepsOnlyTheStartOfALongLineAndWorksWithoutANextStream) {
  LastLineOutput tee(nullptr, "");
  const std::string head(LastLineOutput::kMaxKept, 'x');
  EXPECT_TRUE(tee.Write(head).ok());
  EXPECT_TRUE(tee.Write(std::string(1 << 20, 'y') + "\n").ok());
  EXPECT_EQ(tee.Line(), head);
  EXPECT_TRUE(tee.Write("short\n").ok());
  EXPECT_EQ(tee.Line(), "short");
}

/// Fails every write, as a closed descriptor does.
class Refusing : public OutputStream {
 public:
  Status Write(std::string_view) override { return Status::Error("write: broken pipe"); }
};

TEST(LastLineOutputTest, ANextStreamsFailureIsTheWritesAndTheLineIsStillKept) {
  Refusing next;
  LastLineOutput tee(&next, "Error: ");
  EXPECT_EQ(tee.Write("Error: gone\n").message(), "write: broken pipe");
  EXPECT_EQ(tee.Line(), "Error: gone");
}

}  // namespace
}  // namespace verdaline::base
