#include "internal/base/text_buffer.h"

#include <string>

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

TEST(TextBuffer, KeepsEveryPieceOfEveryLengthAcrossGrowth) {
  // Pieces of each length up to past the inline copies, so that every copy
  // path runs, and enough of them for the buffer to grow several times.
  TextBuffer buffer;
  std::string want;
  for (int round = 0; round < 20; ++round) {
    for (size_t n = 0; n <= 40; ++n) {
      std::string piece;
      for (size_t i = 0; i < n; ++i) piece += static_cast<char>('a' + (round + i) % 26);
      buffer.Append(piece);
      want += piece;
      buffer.Append('|');
      want += '|';
    }
  }
  EXPECT_EQ(buffer.View(), want);
}

TEST(TextBuffer, ClearStartsAnewAndTakesOneLargePiece) {
  TextBuffer buffer;
  buffer.Append("first");
  buffer.Clear();
  EXPECT_EQ(buffer.View(), "");
  std::string large(100000, 'x');
  buffer.Append("ab");
  buffer.Append(large);
  EXPECT_EQ(buffer.View(), "ab" + large);
}

}  // namespace
}  // namespace verdaline::base
