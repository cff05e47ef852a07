#include "internal/env/dotenv/entry_table.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::env::dotenv {
namespace {

std::string_view set(EntryTable& table, std::string_view key, std::string_view value) {
  std::string_view stored = table.Text().Copy(value);
  table.Set(key, stored);
  return stored;
}

std::string find(const EntryTable& table, std::string_view key) {
  const std::string_view* value = table.Find(key);
  return value ? std::string(*value) : "(absent)";
}

TEST(EntryTable, KeepsFirstPlaceAndLastValuePastEveryRebuild) {
  EntryTable table("");  // sized for nothing, so the index is rebuilt many times
  for (int i = 0; i < 5000; ++i) set(table, "K" + std::to_string(i), "v" + std::to_string(i));
  set(table, "K7", "again");
  set(table, "", "empty key");
  EXPECT_EQ(find(table, "K0"), "v0");
  EXPECT_EQ(find(table, "K4999"), "v4999");
  EXPECT_EQ(find(table, "K7"), "again");
  EXPECT_EQ(find(table, ""), "empty key");
  EXPECT_EQ(find(table, "K5000"), "(absent)");
  EXPECT_EQ(find(table, "k0"), "(absent)");

  EnvFile file = std::move(table).Take();
  const std::vector<Entry>& entries = file.Entries();
  ASSERT_EQ(entries.size(), 5001u);
  EXPECT_EQ(entries[7], (Entry{"K7", "again"}));
  EXPECT_EQ(entries.back(), (Entry{"", "empty key"}));
}

TEST(EntryTable, SizedAheadForALargeFileAndStillCorrect) {
  std::string content;
  while (content.size() < 100000) content += "KEY_" + std::to_string(content.size()) + "=value\n";
  EntryTable table(content);
  for (int i = 0; i < 20000; ++i) set(table, "N" + std::to_string(i), "x");
  EXPECT_EQ(find(table, "N19999"), "x");
  EXPECT_EQ(std::move(table).Take().Entries().size(), 20000u);
}

TEST(EntryTable, HashTakesInEveryByteOfANameOfAnyLength) {
  // A byte the hash missed would put every name that differs only there in
  // one chain of the index, and a large file would parse in quadratic time.
  for (size_t n = 1; n <= 40; ++n) {
    std::string name(n, 'A');
    std::set<uint32_t> hashes = {EntryTable::Hash(name)};
    for (size_t i = 0; i < n; ++i) {
      std::string other = name;
      other[i] = 'B';
      hashes.insert(EntryTable::Hash(other));
    }
    EXPECT_EQ(hashes.size(), n + 1) << "names of " << n << " bytes";
  }
  EXPECT_NE(EntryTable::Hash(""), EntryTable::Hash(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace verdaline::env::dotenv
