// The plain reader against yaml-cpp: every document it reads gives the text
// and the key that parsing and ToYAML give, and every document it cannot be
// sure of is left to yaml-cpp.
#include "internal/diff/plainyaml.h"

#include <gtest/gtest.h>

#include "internal/diff/samples.h"
#include "internal/diff/yamltext.h"

namespace verdaline::diff {
namespace {

/// What parsing makes of a document of one resource: its key and its text.
struct Parsed {
  Key key;
  std::string text;
};

Parsed parsed(const std::string& doc) {
  base::Result<std::vector<Resource>> r = ParseManifest(doc);
  EXPECT_TRUE(r.ok()) << r.status().message() << "\n" << doc;
  if (!r.ok() || r->size() != 1) return {};
  return {(*r)[0].key, ToYAML((*r)[0].doc)};
}

TEST(ReadPlainlyTest, ReadsAsYamlCppParsesAndWrites) {
  struct Case {
    std::string name, doc;
  } cases[] = {
      {"helm's comment and a plain mapping",
       "# Source: c/templates/cm.yaml\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: a\n  namespace: web\n"
       "data:\n  k: v\n"},
      {"sequences indented and not, of scalars, mappings and sequences",
       "kind: Pod\nspec:\n  containers:\n  - name: a\n    args:\n    - --port=80\n    - -v\n  - name: b\n"
       "    ports:\n      - containerPort: 80\n        protocol: TCP\n  matrix:\n    - - 1\n      - 2\n    -\n"
       "      - 3\n    -\n      k: v\n    - \n"},
      {"quoted scalars and keys, escapes, nulls and empty flows",
       "kind: A\n\"quoted key\": 'single ''quoted'''\n'k2': \"a \\\"b\\\" \\\\ c\\td\"\nnull1: ~\nnull2: null\n"
       "null3:\nempty: \"\"\nmap: {}\nseq: []\nitemsOfEmpties:\n  - {}\n  - []\n  - ~\nslash: \"a\\/b\"\n"
       "lines: \"one\\ntwo\\n\"\nnotNull: nUll\n"},
      {"literal blocks, blank lines inside, at the end, in sequences",
       "kind: ConfigMap\ndata:\n  a: |\n    first\n\n      indented\n    # not a comment\n  b: |-\n    one line\n"
       "  c: |-\n    two\n    lines\n  d:\n    - |\n      in a sequence\n    - x: |\n        in a mapping in a sequence\n"
       "      y: 1\n  e: |\n    last\n\n\n"},
      {"folded blocks of plain lines",
       "kind: Widget\nnotes: >-\n  folded text\n  over two lines\nmore: >\n  kept final\n  line break\n"},
      {"flow collections, nested, with quoted and null items",
       "kind: Widget\nmetadata: {name: w, namespace: \"ns\", labels: {app: w, tier: \"1\"}}\n"
       "spec: {sizes: [1, 2, [3, 4]], empty: {}, none: [], n: ~, s: 'x y', e: \"\", m: [{a: b}, {}]}\n"
       "inSeq:\n  - [a, b]\n  - {c: d, e: f}\n  - []\n"},
      {"comments everywhere, trailing spaces, odd spacing",
       "# top\napiVersion: v1   # trailing\nkind:   Service\n\nmetadata:\n  # inside\n  name: s # name\n"
       "spec:\n  ports:\n\n  # between items\n  - port: 80   \n    name: http\n  -   port: 443\n      name: https\n"},
      {"plain scalars that look like other things", "kind: A\nurl: http://x.example:8080/a?b=c&d=e\nbool: yes\n"
       "num: 0x1F\ndate: 2001-12-14\nminus: -1\ndashes: --flag=a:b\ntilde: ~x\ncolon: a:b\nhash: a#b\n"
       "pct: 50%\nangle: <none>\nunicode: café ☕\nquotedUnicode: \"naïve\"\n"},
      {"the identity from quoted scalars", "apiVersion: \"v1\"\nkind: 'ConfigMap'\nmetadata:\n  name: \"a b\"\n"},
      {"a name that is no scalar", "kind: ConfigMap\nmetadata:\n  name: [a]\n  namespace:\n"},
  };
  for (const Case& c : cases) {
    std::optional<PlainDocument> got = ReadPlainly(c.doc);
    ASSERT_TRUE(got.has_value()) << c.name;
    Parsed want = parsed(c.doc);
    EXPECT_EQ(got->text, want.text) << c.name;
    EXPECT_EQ(got->key, want.key) << c.name;
    EXPECT_FALSE(got->hasItems) << c.name;
  }
}

TEST(ReadPlainlyTest, ReadsEveryKindOfTheSampleChart) {
  for (size_t n = 0; n < 40; ++n) {
    for (int rev : {0, 1}) {
      std::string doc = samples::Resource(n, rev).substr(4);  // past "---\n"
      std::optional<PlainDocument> got = ReadPlainly(doc);
      ASSERT_TRUE(got.has_value()) << doc;
      if (got->hasItems) continue;  // a List, which is its items
      Parsed want = parsed(doc);
      EXPECT_EQ(got->text, want.text) << doc;
      EXPECT_EQ(got->key, want.key) << doc;
    }
  }
}

TEST(ReadPlainlyTest, TellsItemsAndSecretsForTheParser) {
  std::optional<PlainDocument> list = ReadPlainly("kind: List\nitems:\n  - kind: ConfigMap\n");
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->hasItems);
  std::optional<PlainDocument> custom = ReadPlainly("kind: Anything\nitems: not-a-list\n");
  ASSERT_TRUE(custom.has_value());
  EXPECT_TRUE(custom->hasItems);
  std::optional<PlainDocument> secret = ReadPlainly("kind: \"Secret\"\nmetadata:\n  name: s\ndata:\n  k: dmFsdWU=\n");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->key.kind, "Secret");
}

// Each of these is read otherwise by yaml-cpp than a plain reading would
// read it, or could be: two keys that helm resolves, a Secret behind an
// unreadable kind, an alias, text in a form whose rules are left to
// yaml-cpp, or no mapping at all.
TEST(ReadPlainlyTest, LeavesToYamlCppWhatItIsNotSureOf) {
  const char* cases[] = {
      "kind: ConfigMap\nkind: Secret\ndata: {k: v}\n",
      "kind: ConfigMap\nmetadata:\n  name: a\nmetadata:\n  name: b\n",
      "kind: A\nspec:\n  x: 1\n  \"x\": 2\n",
      "kind: A\nspec: {x: 1, x: 2}\n",
      "metadata:\n  name: no-kind\n",
      "kind:\n  nested: Secret\n",
      "kind: [Secret]\n",
      "kind: ~\n",
      "kind: |\n  Secret\n",
      "kind: A\nbase: &b {x: 1}\nother: *b\n",
      "kind: A\nv: !!str 1\n",
      "kind: A\n<<: {x: 1}\n",
      "kind: A\nspec:\n\tx: 1\n",
      "kind: A\nv: a\tb\n",
      "kind: A\nv: plain\n  continued\n",
      "kind: A\nv: \"quoted\n  continued\"\n",
      "kind: A\nv: [a,\n  b]\n",
      "kind: A\nv: [a: b]\n",
      "kind: A\nv: {a}\n",
      "kind: A\nv: {k: a?b}\n",
      "kind: A\n--- {name: b}\n",
      "kind: A\nv: |\n  x\n...\n",
      "kind: A\nv: |+\n  kept\n\n",
      "kind: A\nv: |2\n    indented\n",
      "kind: A\nv: |\n\n  after a blank line\n",
      "kind: A\nv: >\n  folded\n\n  with a blank line\n",
      "kind: A\nv: >\n  folded\n    more indented\n",
      "kind: A\nv: \"\\x41\"\n",
      "kind: A\n\"k\\n\": v\n",
      "kind: A\nv: a: b\n",
      "kind: A\n? complex\n: key\n",
      "kind: A\nv: x\r\n",
      "kind: A\nv: \x01\n",
      "kind: A\nv: \xC3\n",
      "kind: A\nv: \xC2\x85\n",
      "kind: A\nv: no final line break",
      "- a list\n",
      "just a scalar\n",
      "  kind: indented\n",
      "",
      "# only a comment\n",
  };
  for (const char* doc : cases) {
    EXPECT_FALSE(ReadPlainly(doc).has_value()) << doc;
  }
  std::string longKey = "kind: A\n" + std::string(1001, 'k') + ": v\n";
  EXPECT_FALSE(ReadPlainly(longKey).has_value());
  std::string deep = "kind: A\n";
  for (int i = 0; i < 80; ++i) deep += std::string(2 * i, ' ') + "k:\n";
  EXPECT_FALSE(ReadPlainly(deep).has_value());
}

}  // namespace
}  // namespace verdaline::diff
