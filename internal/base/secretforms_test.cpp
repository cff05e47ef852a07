#include "internal/base/secretforms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/redact.h"

namespace verdaline::base {
namespace {

using ::testing::HasSubstr;

// The Base64 forms as Go's encoding/base64 writes them, the quoted form as
// Go's strconv.Quote and the JSON forms as its encoding/json.
TEST(SecretForms, Base64QuotedAndJSONForms) {
  struct Case {
    std::string value;
    std::vector<std::string> forms;
  } cases[] = {
      {"s3cret", {"czNjcmV0", "MzY3Jld", "zM2NyZX"}},
      {"a\"b\\c\t<&>",
       {"YSJiXGMJPCY+", "EiYlxjCTwmP", "hImJcYwk8Jj", "a\\\"b\\\\c\\t<&>", "a\\\"b\\\\c\\t\\u003c\\u0026\\u003e",
        "a\\\\\\\"b\\\\\\\\c\\\\t\\\\u003c\\\\u0026\\\\u003e"}},
      {"p\u00e4ssw\u00f6rd\x01",
       {"cMOkc3N3w7ZyZAE=", "cMOkc3N3w7ZyZAE", "cMOkc3N3w7ZyZA", "DDpHNzd8O2cmQB", "ww6Rzc3fDtnJkA",
        "p\u00e4ssw\u00f6rd\\x01", "p\u00e4ssw\u00f6rd\\u0001", "p\u00e4ssw\u00f6rd\\\\u0001"}},
      {"ab\xff" "cd", {"YWL/Y2Q=", "YWL/Y2Q", "YWL/Y2", "Fi/2Nk", "hYv9jZ", "ab\\xffcd", "ab\\ufffdcd", "ab\\\\ufffdcd"}},
      {"line\nnext\r\b\f\u2028", {"bGluZQpuZXh0DQgM4oCo", "xpbmUKbmV4dA0IDOKAq", "saW5lCm5leHQNCAzigK",
                                  "line\\nnext\\r\\b\\f\\u2028",
                                  "line\\\\nnext\\\\r\\\\b\\\\f\\\\u2028"}},
      {"abc", {"YWJj"}},  // the Base64 at other offsets is too short to be told from other text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecretForms(c.value), c.forms) << c.value;
  }
}

// However a template joins a secret to other text before b64enc, some
// form of it matches the Base64 it prints.
TEST(SecretForms, TheBase64OfAnyTextHoldingTheValueIsRedacted) {
  const std::string value = "hunter2-Secret";
  Secrets secrets;
  secrets.AddWithForms(value);
  for (std::string prefix : {"", "u", "us", "use", "user:", "user:x"}) {
    for (std::string suffix : {"", "@", "@h", "@host"}) {
      std::string encoded = EncodeBase64(prefix + value + suffix);
      std::string shown = secrets.Redact(encoded);
      EXPECT_THAT(shown, HasSubstr("(redacted)")) << prefix << "|" << suffix << ": " << encoded;
    }
  }
}

TEST(SecretForms, AShortValueIsRecordedWithoutItsForms) {
  Secrets secrets;
  secrets.AddWithForms("1");
  secrets.AddWithForms("abc");
  EXPECT_EQ(secrets.size(), 2u);
  EXPECT_EQ(secrets.Redact("MQ== YWJj abc"), "MQ== YWJj (redacted)");
  secrets.AddWithForms("abcd");
  EXPECT_EQ(secrets.Redact("YWJjZA=="), "(redacted)");
}

TEST(JSONEscape, WithAndWithoutHTMLEscapes) {
  EXPECT_EQ(JSONEscape("<a href=\"x\">&</a>", true), "\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e");
  EXPECT_EQ(JSONEscape("<a href=\"x\">&</a>", false), "<a href=\\\"x\\\">&</a>");
  EXPECT_EQ(JSONEscape(std::string("\0\x1f\x7f", 3), true), "\\u0000\\u001f\x7f");
}

}  // namespace
}  // namespace verdaline::base
