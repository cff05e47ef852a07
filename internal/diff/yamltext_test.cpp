// The writer against yaml-cpp's emitter: the same text for every document
// it takes, masked Secrets among them, and no text for what it leaves to
// the emitter.
#include "internal/diff/yamltext.h"

#include <gtest/gtest.h>

#include "internal/diff/manifest.h"
#include "internal/diff/mask.h"
#include "internal/diff/samples.h"

namespace verdaline::diff {
namespace {

std::vector<Resource> parseAll(const std::string& manifest) {
  base::Result<std::vector<Resource>> r = ParseManifest(manifest);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : std::vector<Resource>{};
}

TEST(WriteYAMLTest, WritesWhatTheEmitterWrites) {
  std::string manifest = samples::Manifest(40000);
  manifest +=
      "---\nkind: Odd\n\"quoted key\": 'x'\nempty: {}\nnone: []\nseq: [{}, [], ~, {a: b}, [c]]\nlit: |\n  a\n\n  b\n"
      "strip: |-\n  one\nq: \"tab\\there \\\"quoted\\\" back\\\\slash\"\nn: ~\nunicode: \"é\"\n";
  std::vector<Resource> resources = parseAll(manifest);
  ASSERT_GT(resources.size(), 20u);
  for (const Resource& r : resources) {
    std::optional<std::string> written = WriteYAML(r.doc);
    ASSERT_TRUE(written.has_value()) << ToYAML(r.doc);
    EXPECT_EQ(*written, ToYAML(r.doc));
  }
}

TEST(WriteYAMLTest, WritesMaskedSecretsAsTheEmitterDoes) {
  std::vector<Resource> before = parseAll(samples::Secret(1, 0) + samples::Secret(2, 0));
  std::vector<Resource> after = parseAll(samples::Secret(1, 1) + samples::Secret(3, 0));
  MaskSecrets(before, after);
  for (const auto* side : {&before, &after}) {
    for (const Resource& r : *side) {
      std::optional<std::string> written = WriteYAML(r.doc);
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(*written, ToYAML(r.doc));
      EXPECT_NE(written->find("(masked"), std::string::npos);
    }
  }
}

// Scalars whose form the emitter chooses by rules the writer does not
// follow: those it would quote or escape.
TEST(WriteYAMLTest, LeavesToTheEmitterWhatItDoesNotKnow) {
  const char* cases[] = {
      "kind: A\nv: \"\\x01\"\n",   "kind: A\nv: \"\\r\"\n",      "kind: A\nv: \"\\u0085\"\n",
      "kind: A\nv: x\ty\n",        "kind: A\nv: \"\\ufeff\"\n",  "kind: A\n? [a]\n: v\n",
      "kind: A\nv: \"a\\u00a0b\"\n",
  };
  for (const char* doc : cases) {
    std::vector<Resource> r = parseAll(doc);
    ASSERT_EQ(r.size(), 1u) << doc;
    EXPECT_FALSE(WriteYAML(r[0].doc).has_value()) << doc;
    EXPECT_EQ(DocumentText(r[0].doc), ToYAML(r[0].doc)) << doc;
  }
}

TEST(PlainBytesTest, TakesPrintableTextAndWellFormedUTF8Only) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"plain ascii ~!@#$%^&*()\t\n", true}, {"caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x98\x80", true},
      {"\x7F", false},                          {"\r", false},
      {"\xC2\xA0", false},                      {"\xC2\xA1", true},
      {"\xC0\xAF", false},                      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},                  {"\xEF\xBB\xBF", false},
      {"\xE2\x80\xA8", false},                  {"\xEF\xBF\xBE", false},
      {"\xF4\x90\x80\x80", false},              {"\xC3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainBytes(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace verdaline::diff
