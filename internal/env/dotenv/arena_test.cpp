#include "internal/env/dotenv/arena.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::env::dotenv {
namespace {

TEST(Arena, TextsKeepTheirAddressesAndContentAcrossBlocksAndMoves) {
  Arena arena(16);  // small blocks, so that most texts start a new one
  std::vector<std::string> want;
  std::vector<std::string_view> got;
  for (int i = 0; i < 200; ++i) {
    want.push_back(std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)));
    got.push_back(arena.Copy(want.back()));
  }
  std::vector<const char*> addresses;
  for (std::string_view v : got) addresses.push_back(v.data());
  Arena moved = std::move(arena);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "text " << i;
    EXPECT_EQ(got[i].data(), addresses[i]) << "text " << i;
  }
  EXPECT_EQ(moved.Copy("after the move"), "after the move");
}

TEST(Arena, TextBuiltInPlaceOutgrowsItsBlockAndMayRepeatEarlierTexts) {
  Arena arena(16);
  std::string_view word = arena.Copy("word");
  arena.Start();
  std::string want;
  for (int i = 0; i < 100; ++i) {
    arena.Append(word);  // a finished text of the arena, in a block that is left behind
    arena.Append(std::to_string(i));
    want += "word" + std::to_string(i);
  }
  std::string_view built = arena.Finish();
  EXPECT_EQ(built, want);
  EXPECT_EQ(word, "word");
  EXPECT_EQ(arena.Copy(""), "");
  EXPECT_EQ(built, want);
}

}  // namespace
}  // namespace verdaline::env::dotenv
