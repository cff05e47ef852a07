// The release helm prints as JSON: its manifest decoded, the rest only checked.
#include "internal/diff/release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/diff/samples.h"

namespace verdaline::diff {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ReleaseManifestTest, ReadsTheManifestOfHelmsJSON) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"name":"rel","manifest":"---\n# Source: c/x.yaml\nkind: A\n\u003cb\u003e: \"q\"\n","version":2})",
       "---\n# Source: c/x.yaml\nkind: A\n<b>: \"q\"\n"},
      {R"({"name":"rel","version":1})", ""},
      {R"( { "manifest" : "a\/b\\c\td \u00e9\u2028 \ud83d\ude00 \ud800x" , "name" : null } )",
       "a/b\\c\td \xC3\xA9\xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBDx"},
      {R"({"info":{"a":[1,-2.5e+3,true,false,null,{"b":[]},"s\"t"]},"name":"r","manifest":"m","chart":{}})", "m"},
      // The first of two manifests, as a lookup in the parsed release finds it.
      {R"({"name":"r","manifest":"first","manifest":"second"})", "first"},
  };
  for (const auto& c : cases) {
    base::Result<std::string> r = ReleaseManifest(c.json);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.status().message();
    EXPECT_EQ(*r, c.want) << c.json;
  }
  const std::string manifest = samples::Manifest(20000);
  base::Result<std::string> r = ReleaseManifest(samples::ReleaseJSON(manifest));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, manifest);
}

TEST(ReleaseManifestTest, FailuresSayWhatIsWrongButNoValue) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {"", "helm printed no release"},
      {"Error: something secret-value-x", "helm printed no release"},
      {R"(["secret-value-x"])", "helm printed no release"},
      {R"({"manifest":"secret-value-x"})", "helm printed no release"},
      {R"({"name":"r","manifest":{"a":"secret-value-x"}})", "the release's manifest is not a text"},
      {R"({"name":"r","manifest":null})", "the release's manifest is not a text"},
      {R"({"name":"r","manifest":"secret-value-x)", "reading helm's release: no JSON at byte"},
      {R"({"name":"r","manifest":"a\qsecret-value-x"})", "reading helm's release: no JSON at byte"},
      {"{\"name\":\"r\",\"manifest\":\"a\nsecret-value-x\"}", "reading helm's release: no JSON at byte"},
      {R"({"name":"r"} secret-value-x)", "reading helm's release: no JSON at byte"},
      {R"({"name":"r","n":01})", "reading helm's release: no JSON at byte"},
      {R"({"name":"r","x":[1,]})", "reading helm's release: no JSON at byte"},
      {R"({"name":"r","x":tru})", "reading helm's release: no JSON at byte"},
      {"{\"name\":\"r\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "reading helm's release: no JSON at byte"},
  };
  for (const auto& c : cases) {
    base::Result<std::string> r = ReleaseManifest(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_THAT(r.status().message(), HasSubstr(c.want)) << c.json;
    EXPECT_THAT(r.status().message(), Not(HasSubstr("secret-value-x")));
  }
}

}  // namespace
}  // namespace verdaline::diff
