#include "internal/base/redact.h"

#include <gtest/gtest.h>

#include <random>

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
      // Overlapping occurrences of different secrets hide every byte either covers.
      {"abcd", {"abc", "bcd"}, "(redacted)"},
      {"xabcdx", {"bcd", "abc"}, "x(redacted)x"},
      // A shorter secret inside a longer one, and the longer one ending later.
      {"a-bc-abcd", {"bc", "abcd"}, "a-(redacted)-(redacted)"},
      // A longer secret that starts before the spans already merged takes them in.
      {"0ab1cd2", {"b", "c", "0ab1cd"}, "(redacted)2"},
      // A secret is never found inside what replaced another.
      {"xred", {"x", "red", "(redacted)"}, "(redacted)"},
      {"ab", {"a"}, "(redacted)b"},
      {"", {"a"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.text, c.secrets), c.want) << c.text;
}

TEST(RedactTest, RepeatedSecretsAndOccurrences) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      // The same value recorded once per reference that brought it in.
      {"a=s3,b=s3,c=s3", std::vector<std::string>(1000, "s3"), "a=(redacted),b=(redacted),c=(redacted)"},
      // Two references to a value of one repeated byte: one run, one mark.
      {"v=" + std::string(64, 'a') + ";", {std::string(32, 'a'), std::string(32, 'a')}, "v=(redacted);"},
      // A run shorter than the secret stays.
      {std::string(31, 'a'), {std::string(32, 'a')}, std::string(31, 'a')},
      // Back-to-back occurrences touch and merge.
      {"s3s3s3-s3", {"s3"}, "(redacted)-(redacted)"},
      // Secrets that are prefixes and suffixes of each other.
      {"aaab aab ab b", {"b", "ab", "aab", "aaab"}, "(redacted) (redacted) (redacted) (redacted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.text, c.secrets), c.want) << c.text;
}

/// The plain definition: mark every byte that an occurrence of a secret
/// covers, then write each run of marked bytes as one "(redacted)".
std::string byMarking(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<bool> hidden(text.size(), false);
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (size_t at = text.find(s); at != std::string_view::npos; at = text.find(s, at + 1)) {
      for (size_t i = at; i < at + s.size(); ++i) hidden[i] = true;
    }
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += "(redacted)";
    }
  }
  return out;
}

// Small alphabets make secrets that overlap, nest and repeat in every way.
TEST(RedactTest, AgreesWithMarkingEveryCoveredByte) {
  std::mt19937 rng(20261220);
  auto text = [&](size_t max, const char* alphabet, size_t letters) {
    std::string s(std::uniform_int_distribution<size_t>(0, max)(rng), ' ');
    for (char& c : s) c = alphabet[std::uniform_int_distribution<size_t>(0, letters - 1)(rng)];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> secrets;
    size_t count = std::uniform_int_distribution<size_t>(0, 6)(rng);
    for (size_t i = 0; i < count; ++i) secrets.push_back(text(5, "ab\xff", 3));
    std::string t = text(40, "ab\xff-", 4);
    ASSERT_EQ(Redact(t, secrets), byMarking(t, secrets)) << ::testing::PrintToString(t) << " "
                                                        << ::testing::PrintToString(secrets);
  }
}

TEST(SecretsTest, RecordsEachValueOnceAndCopiesShareTheList) {
  Secrets s;
  EXPECT_TRUE(s.empty());
  s.Add("");
  s.Add("tok");
  s.Add("tok");
  s.Add("pw");
  EXPECT_EQ(s.size(), 2u);

  Secrets copy = s;
  copy.Add("pw");  // already there: still the shared list
  copy.Add("more");
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(s.size(), 2u) << "a copy that records a value gets a list of its own";
  EXPECT_EQ(s.Redact("tok pw more"), "(redacted) (redacted) more");
  EXPECT_EQ(copy.Redact("tok pw more"), "(redacted) (redacted) (redacted)");

  s.Add("more");  // a change after a text was redacted counts for the next one
  EXPECT_EQ(s.Redact("more"), "(redacted)");
}

}  // namespace
}  // namespace verdaline::base
