#include "internal/base/base64.h"

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

TEST(Base64Test, DecodesPaddedTextSkippingLineBreaks) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"\n", ""},
      {"\r\n\r\n", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==\n", "foob"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"Z\ng\r=\n=", "f"},
      {"Zg\r\n==", "f"},
      {"Zg=\n=", "f"},
      {"Zg=\r\n=\r\n", "f"},
      {"Zm9=\n", "fo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      // Leftover low bits of the last character are dropped, not refused.
      {"Zh==", "f"},
      {"Zm9=", "fo"},
      {"Zm/=", "fo"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = DecodeBase64(c.in);
    ASSERT_TRUE(got.ok()) << testing::PrintToString(c.in) << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.in);
  }
}

// The offsets are where Go's StdEncoding.DecodeString reports the fault.
TEST(Base64Test, ReportsTheOffsetOfTheFault) {
  struct Case {
    std::string in;
    int offset;
  } cases[] = {
      // Text ending inside a quantum: the offset counts back from the end by
      // the characters of that quantum read, so a line break inside it shifts it.
      {"Z", 0},
      {"Zm", 0},
      {"Zm9", 0},
      {"Zm9vZ", 4},
      {"Zm9vYg", 4},
      {"Zm9vZm9", 4},
      {"\nZm9", 1},
      {"Zm\n9", 1},
      {"Zm9v\nZm9", 5},
      // Characters outside the alphabet, spaces and the URL alphabet included.
      {"!", 0},
      {"Zm9v!", 4},
      {" Zm9v", 0},
      {"Zm 9v", 2},
      {"Zm9v Zm9v", 4},
      {"Zm9v\t", 4},
      {"Zm9v-_", 4},
      {"Zm9\xff", 3},
      {std::string("Zm\0v", 4), 2},
      // Padding too early: a lone "=", or one or no character before it.
      {"=", 0},
      {"====", 0},
      {"=Zm9", 0},
      {"Z=", 1},
      {"Z===", 1},
      {"Zm9v=", 4},
      {"Zm9v\n=", 5},
      // A single "=" where two are needed.
      {"Zg=", 3},
      {"Zg=\n", 4},
      {"Zm=v", 2},
      {"Zg=x", 2},
      {"Zg=\nx", 3},
      // Text after the padding.
      {"Zg==Zg==", 4},
      {"Zg===", 4},
      {"Zm9=Zm9v", 4},
      {"Zm9=\nZ", 5},
      {"Zg==\n\nx", 6},
      {"Zm9vYmFyZg==Zg", 12},
  };
  for (const auto& c : cases) {
    Result<std::string> got = DecodeBase64(c.in);
    ASSERT_FALSE(got.ok()) << testing::PrintToString(c.in) << " decoded to " << testing::PrintToString(*got);
    EXPECT_EQ(got.status().message(), "illegal base64 data at input byte " + std::to_string(c.offset))
        << testing::PrintToString(c.in);
  }
}

TEST(Base64Test, EncodesWithPadding) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64("\xfb\xff\xbf"), "+/+/");
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (size_t n = 0; n <= all.size(); ++n) {
    std::string bytes = all.substr(all.size() - n);
    Result<std::string> got = DecodeBase64(EncodeBase64(bytes));
    ASSERT_TRUE(got.ok()) << n << ": " << got.status().message();
    EXPECT_EQ(*got, bytes) << n;
  }
}

TEST(Base64Test, DecodesPemStyleLinesOf76) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string flat = EncodeBase64(bytes);
  std::string broken;
  for (size_t i = 0; i < flat.size(); i += 76) broken += flat.substr(i, 76) + "\r\n";
  Result<std::string> got = DecodeBase64(broken);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(*got, bytes);
  // A fault past the first lines is placed in the text as given, breaks counted.
  std::string bad = broken;
  bad[3 * 78 + 10] = '.';
  EXPECT_EQ(DecodeBase64(bad).status().message(),
            "illegal base64 data at input byte " + std::to_string(3 * 78 + 10));
}

TEST(Base64Test, Base64URLHasNoPaddingAndTheURLAlphabet) {
  EXPECT_EQ(EncodeBase64URL("\xfb\xff"), "-_8");
  EXPECT_EQ(EncodeBase64URL("ab"), "YWI");
  EXPECT_EQ(EncodeBase64URL(""), "");
}

}  // namespace
}  // namespace verdaline::base
